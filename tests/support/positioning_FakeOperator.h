#pragma once

#include "ServerOperator.h"

#include <QStringList>

#include <deque>

// Answers the server window's questions from a queue and records everything it was shown.
class FakeServerOperator final : public ServerOperator {
  public:
    void showMessage(const QString& text) override { messages << text; }
    void showError(const QString& text) override { errors << text; }
    Answer askYesNo(const QString& text) override {
        questions << text;
        if (answers.empty()) return Answer::Yes;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }

    QStringList messages;
    QStringList errors;
    QStringList questions;
    std::deque<Answer> answers;
};
