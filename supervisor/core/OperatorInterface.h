#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// What the administrator enters in the vehicle dialog, as typed.
struct VehicleEntry {
    QString number;
    QString phone;
    int startSeconds = 12 * 3600; // time of day
    std::array<bool, 7> days{};   // Monday .. Sunday
};

// A Yes/No question shown as a system message box.
struct Question {
    enum class Icon { Warning, Question };
    QString caption;
    QString text; // lines separated by CR LF
    Icon icon = Icon::Question;
    bool defaultYes = true;
};

// Everything the Supervisor's core says to or asks of the operator. The main window implements it
// with real dialogs; tests answer it in advance.
class OperatorInterface {
  public:
    virtual ~OperatorInterface() = default;

    // The modal message window (lines separated by CR LF); returns when it is closed.
    virtual void ShowInfoMessage(const QString& text) = 0;
    // A plain message box with an OK button.
    virtual void showPlainMessage(const QString& text) = 0;
    // The application's standard error box for an error no routine handled.
    virtual void showError(const QString& text) = 0;
    virtual bool ask(const Question& question) = 0;
    // The login dialog: the typed text, empty when it was cancelled.
    virtual QString askLoginPassword() = 0;
    // The new-password dialog: the new password, empty when cancelled.
    virtual QString AskNewPassword() = 0;
    // The vehicle dialog, empty for a new vehicle; nothing when cancelled.
    virtual std::optional<VehicleEntry> vehicleDialog(const std::optional<VehicleEntry>& current,
                                                      bool numberEditable) = 0;
    // Hourglass and "Proszę czekać..." while the ports are probed.
    virtual void setBusy(bool busy) = 0;
    // Where to save a file: the path chosen, empty when cancelled. filters as a file dialog takes
    // them ("Raport PDF (*.pdf)"); a name typed without an extension gets the chosen filter's.
    virtual QString askSaveFileName(const QString& caption, const QString& suggested,
                                    const QStringList& filters) = 0;
};
