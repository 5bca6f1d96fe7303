#pragma once

#include "OperatorInterface.h"

#include <QStringList>

#include <deque>
#include <functional>

// Answers the Supervisor's questions from queues filled in advance and records what it was told.
// An unexpected question answers "no", an empty password or a cancelled dialog.
class FakeOperator : public OperatorInterface {
  public:
    QStringList infoMessages;
    QStringList plainMessages;
    QStringList errors;
    std::vector<Question> questions;
    std::deque<bool> answers;
    std::deque<QString> loginAnswers;
    std::deque<QString> newPasswords;
    std::deque<VehicleEntry> vehicleAnswers; // none left: cancelled
    std::vector<std::optional<VehicleEntry>> vehicleDialogsShown;
    std::vector<bool> vehicleDialogNumberEditable;
    int loginDialogs = 0;
    int newPasswordDialogs = 0;
    int busyOn = 0;
    int busyOff = 0;
    // Runs when the new-password dialog opens, to look at the state at that moment.
    std::function<void()> onNewPasswordDialog;
    std::deque<QString> saveFileAnswers; // none left: cancelled
    QStringList saveFileCaptions;

    void ShowInfoMessage(const QString& text) override { infoMessages << text; }
    void showPlainMessage(const QString& text) override { plainMessages << text; }
    void showError(const QString& text) override { errors << text; }
    bool ask(const Question& question) override {
        questions.push_back(question);
        return pop(answers, false);
    }
    QString askLoginPassword() override {
        ++loginDialogs;
        return pop(loginAnswers, QString());
    }
    QString AskNewPassword() override {
        ++newPasswordDialogs;
        if (onNewPasswordDialog) onNewPasswordDialog();
        return pop(newPasswords, QString());
    }
    std::optional<VehicleEntry> vehicleDialog(const std::optional<VehicleEntry>& current,
                                              bool numberEditable) override {
        vehicleDialogsShown.push_back(current);
        vehicleDialogNumberEditable.push_back(numberEditable);
        if (vehicleAnswers.empty()) return std::nullopt;
        VehicleEntry answer = vehicleAnswers.front();
        vehicleAnswers.pop_front();
        return answer;
    }
    void setBusy(bool busy) override { ++(busy ? busyOn : busyOff); }
    QString askSaveFileName(const QString& caption, const QString&, const QStringList&) override {
        saveFileCaptions << caption;
        return pop(saveFileAnswers, QString());
    }

  private:
    template <class T> static T pop(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
};
