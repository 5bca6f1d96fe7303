/*
 * Reads one line from the controlling terminal with its echo off. AskOnTerminal opens the
 * terminal, an EchoOff saves and changes its settings, and bytes are read singly until the line
 * ends. The saved settings, descriptor and signal actions are shared variables because a signal
 * handler gets no other context, so only one EchoOff may exist at a time.
 */
#include "TerminalPassword.h"

#include "FileIo.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
namespace terminal_password {

// Saved for the signal handler: Ctrl+C while the echo is off must not leave the terminal silent.
int savedFd = -1;
termios saved{};
const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[4];

// Raising the signal again under its default action ends the process by that same signal, so its
// parent sees the real cause.
void restoreAndEnd(int signal) {
    ::tcsetattr(savedFd, TCSAFLUSH, &saved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Echo comes back however the reading ends.
class EchoOff {
  public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &saved) != 0) return;
        // Set before the handlers are installed, because restoreAndEnd uses it.
        savedFd = fd;
        struct sigaction action {};
        action.sa_handler = restoreAndEnd;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 4; ++i)
            ::sigaction(endingSignals[i], &action, &previous[i]);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        m_off = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        // Still negative if the settings could not be read; nothing was changed then.
        if (savedFd < 0) return;
        if (m_off) ::tcsetattr(savedFd, TCSAFLUSH, &saved);
        for (int i = 0; i < 4; ++i)
            ::sigaction(endingSignals[i], &previous[i], nullptr);
        savedFd = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    bool m_off = false;
};

constexpr std::size_t longestLine = 4096;

} // namespace terminal_password
} // namespace

std::optional<std::string> AskOnTerminal(const std::string& prompt, std::string& why) {
    using namespace terminal_password;
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = "Brak terminala: hasło wpisuje się na terminalu, nigdy w poleceniu.";
        return std::nullopt;
    }
    std::optional<std::string> line;
    {
        // The inner block ends this object before the descriptor is closed, as its destructor
        // still needs it.
        const EchoOff quiet(fd);
        WriteAll(fd, prompt);
        std::string typed;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (c == '\n' || c == '\r') {
                line = std::move(typed);
                break;
            }
            if (typed.size() < longestLine) typed += c;
        }
        if (!line) why = "Wpisywanie hasła przerwane.";
    }
    ::close(fd);
    return line;
}
