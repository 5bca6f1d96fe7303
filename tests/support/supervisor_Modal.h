#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs the action on the modal window as soon as it is up; closes a window left open so a failing
// test cannot hang.
inline void onModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            onModal(action);
            return;
        }
        action(modal);
        QTimer::singleShot(2000, [] {
            if (QWidget* left = QApplication::activeModalWidget()) left->close();
        });
    });
}
