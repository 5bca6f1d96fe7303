#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

class EOneInstance : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Keeps a program from running twice. The name is the executable's file name; the first copy holds
// an exclusive flock on <runtime folder>/<name>.lock, which the system drops when the process dies.
class TOneInstance : public QObject {
    Q_OBJECT
  public:
    // Throws EOneInstance("OneInstance component duplicated in " + owner name) when the owner
    // already holds a guard.
    explicit TOneInstance(QObject* owner);
    ~TOneInstance() override;

    bool Terminate = true;
    bool InformUser = false;
    bool RaisePriorInstance = false;
    std::function<void(TOneInstance* sender)> ApplicationExists;

    // Shows an error text the way the program shows its errors; the window layer sets it.
    std::function<void(const std::string& text)> ShowError;
    // Shows a warning with an OK button; the window layer sets it.
    std::function<void(const std::string& text)> ShowWarning;
    // Brings the window with this caption forward; returns false when there is none.
    std::function<bool(const QString& caption)> RaiseWindow;

    // Runs the check once. Afterwards endRequested() tells whether the program must end now.
    void check(const QString& applicationTitle);
    bool endRequested() const { return m_endRequested; }
    // For an ApplicationExists handler that ends the program itself.
    void requestEnd() { m_endRequested = true; }
    bool ownsLock() const { return m_owned; }

    // The lock file name for the running executable (or the given name).
    static std::string lockPathFor(const std::string& executableFileName);
    // Whether a copy of that program holds its guard now (for this user and runtime folder).
    static bool isRunning(const std::string& executableFileName);
    static std::string runningExecutableFileName();

  private:
    void reportError(const std::string& situation, const std::string& message);

    bool m_owned = false;
    int m_fd = -1;
    bool m_endRequested = false;
    QString m_title;
};

// How both windows guard themselves while their parts are loaded, before any start-up work: a
// second copy ends at once, told nothing by the guard and raising nothing; the guard's errors and
// warnings go to the window's own boxes, and applicationExists (when given) takes over when another
// copy runs. Returns the guard, owned by owner, once it has checked.
TOneInstance* GuardWindow(QObject* owner, const QString& objectName, const QString& title,
                          std::function<void(const QString&)> showError,
                          std::function<void(const QString&)> showWarning,
                          std::function<void(TOneInstance*)> applicationExists = {});
