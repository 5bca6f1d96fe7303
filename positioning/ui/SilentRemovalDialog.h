#pragma once

// moc cannot read the standard library and asio headers behind the core's types.
#ifndef Q_MOC_RUN
#include "DeviceTrust.h"
#endif

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;
class ServerOperator;

// "Usuń pojazdy bez raportu od … dni": the rows of vehicles silent for more than the days chosen
// removed in one step (a flood of invented registrations, a fleet's vehicles long sold), after a
// confirmation naming how many. The removal runs where the table lives; its outcome comes back to
// removalDone.
class SilentRemovalDialog final : public QDialog {
    Q_OBJECT
  public:
    // How many rows of the window's copy of the table the days would remove, and of how many.
    using Count = std::function<std::pair<int, int>(int days)>;
    using Remove = std::function<void(int days)>;

    SilentRemovalDialog(ServerOperator& op, Count count, Remove remove, QWidget* parent = nullptr);

    // Counts again (the table changes while the dialog is open).
    void refresh();
    void removalDone(const SilentRemoval& removal);

    QSpinBox* daysBox() const { return m_days; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* removeButton() const { return m_remove; }

  private:
    void removeChosen();

    ServerOperator& m_op;
    Count m_countOf;
    Remove m_removeDays;
    QSpinBox* m_days;
    QLabel* m_count;
    QPushButton* m_remove;
    bool m_waiting = false;
};
