/*
 * Lets one copy of a program run at a time by holding an exclusive flock on a file named after the
 * executable. check takes the lock or learns that another copy has it, then calls the handlers and
 * records whether the program must end. The handlers and flags therefore have to be set before
 * check, as GuardWindow does. The lock lives as long as the open descriptor, which the object
 * keeps until its destructor closes it.
 */
#include "OneInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string errnoText() {
    return std::strerror(errno);
}

std::string runtimeFolder() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        // A variable that names no existing folder is passed over, since no lock file could be
        // created there.
        struct stat st {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
    }
    // Without a runtime folder: a private folder in /tmp that only this user owns.
    const std::string dir = "/tmp/kesta-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir;
}
} // namespace

TOneInstance::TOneInstance(QObject* owner) : QObject(nullptr) {
    if (owner && !owner->findChildren<TOneInstance*>(Qt::FindDirectChildrenOnly).isEmpty())
        throw EOneInstance("OneInstance component duplicated in " + owner->objectName().toStdString());
    // Attached only after the search above: a guard that already had its parent would find itself
    // and be refused as a duplicate.
    setParent(owner);
    ShowError = [](const std::string& text) { std::cerr << text << std::endl; };
    // This is a copy, so replacing ShowError later leaves ShowWarning writing to std::cerr.
    ShowWarning = ShowError;
}

TOneInstance::~TOneInstance() {
    if (m_owned) {
        if (::close(m_fd) != 0) reportError("Unable to close Mutex!", errnoText());
        return;
    }
    // A copy that owns the lock has returned above, so the holder never raises its own window from
    // here.
    if (RaisePriorInstance && !m_title.isEmpty() && RaiseWindow) RaiseWindow(m_title);
}

std::string TOneInstance::runningExecutableFileName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("unknown") : exe.filename().string();
}

// check and isRunning both take their path from here; if the two paths differed, they would lock
// different files and miss each other.
std::string TOneInstance::lockPathFor(const std::string& executableFileName) {
    return runtimeFolder() + "/" + executableFileName + ".lock";
}

bool TOneInstance::isRunning(const std::string& executableFileName) {
    const int fd = ::open(lockPathFor(executableFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false; // never started here
    // A shared lock is refused exactly while a copy holds its exclusive one; taken, it goes at close.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void TOneInstance::reportError(const std::string& situation, const std::string& message) {
    if (ShowError) ShowError(situation + " An Exception was raised " + "with the message : " + message);
}

void TOneInstance::check(const QString& applicationTitle) {
    m_title = applicationTitle;
    bool priorRuns = false;
    const std::string path = lockPathFor(runningExecutableFileName());
    // Asking and taking are one step: the lock is granted to exactly one copy, even to two
    // copies started at the same moment, and the system drops it when its holder dies.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without the file nothing can be asked, so the answer is taken as yes and the program is
    // treated as a second copy.
    if (fd < 0) {
        reportError("Unable to verify that Mutex already exists!", errnoText());
        priorRuns = true;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            priorRuns = true;
        } else {
            // priorRuns stays false here, so the program goes on without owning the lock. The text
            // is made before close, which may change errno.
            reportError("Unable to create Mutex!", errnoText());
        }
        ::close(fd);
    } else {
        m_fd = fd;
        m_owned = true;
    }

    if (!priorRuns) return;
    m_owned = false;
    // Runs before Terminate and InformUser are read, so a handler can still change them through
    // its sender.
    if (ApplicationExists) ApplicationExists(this);
    if (Terminate) {
        if (InformUser && ShowError)
            ShowError("Another instance of this application appears to be running. You must \r\n"
                      "close any previous instances before continuing. ");
        m_endRequested = true;
    } else if (InformUser && ShowWarning) {
        ShowWarning("Another instance of this application appears to be running!");
    }
}

TOneInstance* GuardWindow(QObject* owner, const QString& objectName, const QString& title,
                          std::function<void(const QString&)> showError,
                          std::function<void(const QString&)> showWarning,
                          std::function<void(TOneInstance*)> applicationExists) {
    auto* guard = new TOneInstance(owner);
    guard->setObjectName(objectName);
    guard->Terminate = true;
    guard->InformUser = false;
    guard->RaisePriorInstance = false;
    guard->ShowError = [showError = std::move(showError)](const std::string& text) {
        showError(QString::fromStdString(text));
    };
    guard->ShowWarning = [showWarning = std::move(showWarning)](const std::string& text) {
        showWarning(QString::fromStdString(text));
    };
    guard->ApplicationExists = std::move(applicationExists);
    guard->check(title);
    return guard;
}
