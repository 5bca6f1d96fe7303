#pragma once

// moc cannot read the standard library and asio headers behind the core's types.
#ifndef Q_MOC_RUN
#include "DeviceTrust.h"
#endif

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;
class ServerOperator;

// "Urządzenia do zatwierdzenia": vehicles that reported from another device than the one bound to
// their registration, whose reports are not recorded meanwhile. The operator accepts the new
// device (a replaced unit; its next report is recorded) or refuses it (a stranger's). The
// decision itself runs where the table lives; its answer comes back to decisionDone.
class DevicesWaitingWindow final : public QDialog {
    Q_OBJECT
  public:
    using Decide = std::function<void(DeviceDecision)>;

    DevicesWaitingWindow(ServerOperator& op, Decide decide, QWidget* parent = nullptr);

    // The list as the server last told it; the chosen row stays chosen while it is on the list.
    void setWaiting(const WaitingSnapshot& waiting);
    void decisionDone(const CommandAnswer& answer);

    QTableWidget* table() const { return m_table; }
    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* refuseButton() const { return m_refuse; }
    QLabel* statusLabel() const { return m_status; }

  private:
    void decideChosen(DeviceDecision::Kind kind);
    void enableButtons();

    ServerOperator& m_op;
    Decide m_decide;
    WaitingSnapshot m_waiting;
    QTableWidget* m_table;
    QLabel* m_empty;
    QLabel* m_status;
    QPushButton* m_accept;
    QPushButton* m_refuse;
};
