#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmProgress;
}

// The Supervisor's modal message window.
class TfrmProgress : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmProgress(QWidget* parent = nullptr);
    ~TfrmProgress() override;

    void setMessage(const QString& text);
    QString message() const;

    // Shows the message modally and returns when "Zamknij" has closed the window.
    static void ShowInfoMessage(const QString& text);

  private:
    std::unique_ptr<Ui::TfrmProgress> ui;
};
