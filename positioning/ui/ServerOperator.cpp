#include "ServerOperator.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void MessageBoxOperator::showMessage(const QString& text) {
    QMessageBox::information(m_parent, QApplication::applicationDisplayName(), text);
}

void MessageBoxOperator::showError(const QString& text) {
    QMessageBox::critical(m_parent, QApplication::applicationDisplayName(), text);
}

ServerOperator::Answer MessageBoxOperator::askYesNo(const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, m_parent);
    // Escape or the close box end the box without an answer.
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    const int result = box.exec();
    if (result == QMessageBox::Yes) return Answer::Yes;
    if (result == QMessageBox::No) return Answer::No;
    return Answer::None;
}
