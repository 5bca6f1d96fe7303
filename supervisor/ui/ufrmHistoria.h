#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "Clock.h"
#include "OperatorInterface.h"
#include "ReadHistory.h"
#endif

#include "HistoriaModel.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class TfrmHistoria;
}

// The read history of one vehicle: its attempts newest first, failures in colour, filtered by
// period and outcome, exported to CSV.
class TfrmHistoria : public QWidget {
    Q_OBJECT
  public:
    // The periods of cbOkres, in order.
    enum Period { Last7Days, Last30Days, Last90Days, WholeHistory, ChosenPeriod };
    // cbWynik's first items; a code of the history follows as its own item.
    static constexpr int AllOutcomes = -1000000, Succeeded = -1000001, Failed = -1000002;

    TfrmHistoria(std::string autoName, std::string historyFile, const Clock& clock, OperatorInterface& op,
                 QWidget* parent = nullptr);
    ~TfrmHistoria() override;

    const std::string& autoName() const { return m_autoName; }
    // Reads the file again and shows what the filters let through.
    void reload();
    void exportCsv();
    HistoriaModel& model() { return m_model; }

  private:
    void periodChosen();
    void applyFilters();
    void fillOutcomes();
    bool passes(const HistoryEntry& e) const;

    std::unique_ptr<Ui::TfrmHistoria> ui;
    std::string m_autoName; // Windows-1250
    std::string m_historyFile;
    const Clock& m_clock;
    OperatorInterface& m_op;
    HistoriaModel m_model;
    HistoryRead m_read;
    bool m_filling = false;
};
