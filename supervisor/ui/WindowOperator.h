#pragma once

#include "OperatorInterface.h"

#include <functional>

// The operator interface with the Supervisor's real dialogs and message boxes.
class WindowOperator : public OperatorInterface {
  public:
    // The system ends the program (a signal): from now on nobody answers. Messages go to standard
    // error, questions are answered no and dialogs cancelled, so no box holds up the end.
    static void endWithoutAsking();
    static bool endingWithoutAsking();

    // Shows or clears the waiting text beside the modem grid.
    std::function<void(bool busy)> onBusy;

    void ShowInfoMessage(const QString& text) override;
    void showPlainMessage(const QString& text) override;
    void showError(const QString& text) override;
    bool ask(const Question& question) override;
    QString askLoginPassword() override;
    QString AskNewPassword() override;
    std::optional<VehicleEntry> vehicleDialog(const std::optional<VehicleEntry>& current,
                                              bool numberEditable) override;
    void setBusy(bool busy) override;
    QString askSaveFileName(const QString& caption, const QString& suggested,
                            const QStringList& filters) override;
};

// The program's title: the caption of its plain message and error boxes.
extern const QString ApplicationTitle;

// CR LF line breaks of the system's texts as a window shows them.
QString WindowLines(const QString& text);

class QMessageBox;
// The message in the box, so that the box never grows past the screen: the first lines (at most
// twelve), each cut, and the whole under the details button when that is not all.
void SetBoxText(QMessageBox& box, const QString& text, int lines = 12);
