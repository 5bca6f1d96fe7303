#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmProblemy;
}

// What an unattended start-up found wrong, in a window that waits for nobody: polling goes on
// while it is open, and it is closed when someone has read it.
class TfrmProblemy : public QWidget {
    Q_OBJECT
  public:
    // problems: one text each, lines separated by CR LF.
    explicit TfrmProblemy(const QStringList& problems, QWidget* parent = nullptr);
    ~TfrmProblemy() override;

    QString text() const;

  private:
    std::unique_ptr<Ui::TfrmProblemy> ui;
};
