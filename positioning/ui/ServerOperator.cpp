#include "ServerOperator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

void MessageBoxOperator::showMessage(const QString& text) {
    QMessageBox::information(m_parent, QApplication::applicationDisplayName(), text);
}

void MessageBoxOperator::showError(const QString& text) {
    QMessageBox::critical(m_parent, QApplication::applicationDisplayName(), text);
}

namespace {
// Qt makes "No" the escape button of a Yes/No box, and without an escape button its close box does
// nothing. Here Escape and the close box end the box without an answer.
class YesNoBox final : public QMessageBox {
  public:
    YesNoBox(const QString& text, QWidget* parent)
        : QMessageBox(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                      QMessageBox::Yes | QMessageBox::No, parent) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            done(QMessageBox::NoButton);
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (isVisible()) done(QMessageBox::NoButton);
    }
};
} // namespace

ServerOperator::Answer MessageBoxOperator::askYesNo(const QString& text) {
    YesNoBox box(text, m_parent);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Yes)) return Answer::Yes;
    if (box.clickedButton() == box.button(QMessageBox::No)) return Answer::No;
    return Answer::None;
}
