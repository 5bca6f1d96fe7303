#pragma once

#include <QString>

class QWidget;

// How the server's window talks to the operator. The window uses message boxes; tests answer in
// advance.
class ServerOperator {
  public:
    enum class Answer { Yes, No, None };

    virtual ~ServerOperator() = default;
    virtual void showMessage(const QString& text) = 0;
    // The application's standard error box.
    virtual void showError(const QString& text) = 0;
    virtual Answer askYesNo(const QString& text) = 0;
};

class MessageBoxOperator final : public ServerOperator {
  public:
    explicit MessageBoxOperator(QWidget* parent) : m_parent(parent) {}
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    Answer askYesNo(const QString& text) override;

  private:
    QWidget* m_parent;
};
