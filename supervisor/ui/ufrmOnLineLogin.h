#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmOnLineLogin;
}

// The administrator's login.
class TfrmOnLineLogin : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmOnLineLogin(QWidget* parent = nullptr);
    ~TfrmOnLineLogin() override;

    QString password() const;
    // The typed password after OK; empty after a cancel.
    static QString askPassword();

  private:
    std::unique_ptr<Ui::TfrmOnLineLogin> ui;
};
