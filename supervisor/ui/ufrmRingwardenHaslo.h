#pragma once

#include <QDialog>

#include <memory>

class OperatorInterface;

namespace Ui {
class TfrmRingwardenHaslo;
}

// The new administrator password, typed twice.
class TfrmRingwardenHaslo : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmRingwardenHaslo(OperatorInterface& op, QWidget* parent = nullptr);
    ~TfrmRingwardenHaslo() override;

    // Closes with OK only when both entries are equal.
    void accept() override;
    QString newPassword() const;

    // The new password after OK; empty after a cancel.
    static QString AskNewPassword(OperatorInterface& op);

  private:
    OperatorInterface& m_op;
    std::unique_ptr<Ui::TfrmRingwardenHaslo> ui;
};
