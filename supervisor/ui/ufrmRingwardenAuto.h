#pragma once

#include "OperatorInterface.h"

#include <QDialog>

class QValidator;

#include <memory>
#include <optional>

namespace Ui {
class TfrmRingwardenAuto;
}

// The vehicle dialog: registration number, telephone, start time and days.
class TfrmRingwardenAuto : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmRingwardenAuto(OperatorInterface& op, QWidget* parent = nullptr);
    ~TfrmRingwardenAuto() override;

    void setEntry(const VehicleEntry& entry);
    // The entries; the start time as the box's time, 0 when it does not convert.
    VehicleEntry entry() const;
    void setNumberEditable(bool editable);
    bool mayClose() const { return m_mayClose; }

    static std::optional<VehicleEntry> AddAutoDialog(OperatorInterface& op);
    static std::optional<VehicleEntry> EditAutoDialog(OperatorInterface& op, const VehicleEntry& current,
                                                      bool numberEditable);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    static constexpr int NumberLength = 10; // characters the operator may type
    QString startTimeText() const;
    void btnOKClick();
    void btnCancelClick();

    OperatorInterface& m_op;
    std::unique_ptr<Ui::TfrmRingwardenAuto> ui;
    bool m_mayClose = true;
    QValidator* m_capitals = nullptr;
    QString m_registeredNumber; // as the dialog was given it; empty for a new vehicle
};
