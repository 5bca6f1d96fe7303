#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmOdpytajWszystkie;
}

// "Read all vehicles now": asks before every vehicle is made due at once.
class TfrmOdpytajWszystkie final : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmOdpytajWszystkie(QWidget* parent = nullptr);
    ~TfrmOdpytajWszystkie() override;

    // The reset has been made (empty error) or failed (the dialog stays open).
    void resetFinished(const QString& error);
    // Escape and the close box cancel only until "Wykonaj" has been pressed.
    void reject() override;

  signals:
    // "Wykonaj": the owner resets the read-outs and answers with resetFinished.
    void resetRequested();

  private:
    void Button1Click();
    void Button2Click();

    std::unique_ptr<Ui::TfrmOdpytajWszystkie> ui;
    bool m_resetting = false;
};
