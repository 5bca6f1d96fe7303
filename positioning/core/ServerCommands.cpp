#include "ServerCommands.h"

#include "FileIo.h"
#include "TabFields.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
namespace server_commands {

// A stranger's giant file is not read whole: no genuine batch of commands comes near it.
constexpr std::size_t MostRead = 1 << 20;

bool validId(std::string_view id) {
    return !id.empty() && id.size() <= 48 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// The command file opened and locked; closed (and so unlocked) when it goes.
class LockedFile {
  public:
    // wait false: a lock held by another gives no file (error() EWOULDBLOCK), so the server's
    // thread never waits for a command line that holds it.
    LockedFile(const fs::path& path, int flags, bool wait = true) {
        m_fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        int locked;
        while ((locked = ::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            m_error = errno;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockedFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd() const { return m_fd; }
    int error() const { return m_error; }

    std::string readAll() const {
        std::string out;
        char buffer[65536];
        ::lseek(m_fd, 0, SEEK_SET);
        while (out.size() < MostRead) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("odczyt polecen: ") + std::strerror(errno));
            if (n == 0) break;
            out.append(buffer, std::size_t(n));
        }
        return out;
    }
    void replaceWith(std::string_view bytes) const {
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0 || !WriteAll(m_fd, bytes))
            throw std::runtime_error(std::string("zapis polecen: ") + std::strerror(errno));
    }

  private:
    int m_fd = -1;
    int m_error = 0;
};

std::vector<std::string_view> linesOf(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace server_commands
} // namespace

using namespace server_commands;

fs::path CommandAnswerPath(const fs::path& dataFolder, const std::string& id) {
    return dataFolder / ("Beaconhall.wynik." + id);
}

std::string NewCommandId() {
    static std::atomic<unsigned> counter{0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" + std::to_string(counter++);
}

std::string CommandText(const ServerCommand& command) {
    std::string line = EscapedField(command.id) + "\t" + EscapedField(command.kind);
    for (const std::string& a : command.args)
        line += "\t" + EscapedField(a);
    return line;
}

std::optional<ServerCommand> ParseCommand(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> fields = TabFieldsOf(line);
    if (fields.size() < 2) return std::nullopt;
    ServerCommand c;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = UnescapedField(fields[i]);
        if (!value) return std::nullopt;
        if (i == 0)
            c.id = std::move(*value);
        else if (i == 1)
            c.kind = std::move(*value);
        else
            c.args.push_back(std::move(*value));
    }
    if (!validId(c.id) || c.kind.empty()) return std::nullopt;
    return c;
}

void PostCommand(const fs::path& dataFolder, const ServerCommand& command) {
    const LockedFile file(dataFolder / CommandFileName, O_WRONLY | O_APPEND | O_CREAT);
    if (file.fd() < 0)
        throw std::runtime_error("nie można zapisać polecenia w " + (dataFolder / CommandFileName).string() +
                                 ": " + std::strerror(file.error()));
    if (!WriteAll(file.fd(), CommandText(command) + "\n"))
        throw std::runtime_error(std::string("nie można zapisać polecenia: ") + std::strerror(errno));
}

bool WithdrawCommand(const fs::path& dataFolder, const std::string& id) {
    const LockedFile file(dataFolder / CommandFileName, O_RDWR);
    if (file.fd() < 0) return false;
    std::string kept;
    bool found = false;
    const std::string bytes = file.readAll();
    for (std::string_view line : linesOf(bytes)) {
        const auto c = ParseCommand(line);
        if (c && c->id == id) {
            found = true;
            continue;
        }
        kept += std::string(line) + "\n";
    }
    if (found) file.replaceWith(kept);
    return found;
}

std::optional<CommandAnswer> TakeCommandAnswer(const fs::path& dataFolder, const std::string& id) {
    const fs::path path = CommandAnswerPath(dataFolder, id);
    std::optional<std::string> bytes;
    try {
        bytes = ReadFileIfExists(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    std::error_code ignored;
    fs::remove(path, ignored);
    CommandAnswer answer;
    const std::size_t end = bytes->find('\n');
    answer.status = bytes->substr(0, end) == "0" ? 0 : 1;
    if (end != std::string::npos) answer.text = bytes->substr(end + 1);
    return answer;
}

std::vector<ServerCommand> TakeCommands(const fs::path& dataFolder) {
    const fs::path path = dataFolder / CommandFileName;
    struct stat st {};
    // Looked at every second: a look at the name costs nothing while no command waits.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    const LockedFile file(path, O_RDWR, false);
    if (file.fd() < 0 && file.error() == EWOULDBLOCK) return {}; // being written: the next round takes it
    if (file.fd() < 0)
        throw std::runtime_error("nie można otworzyć " + path.string() + ": " + std::strerror(file.error()));
    const std::string bytes = file.readAll();
    file.replaceWith({});
    std::vector<ServerCommand> commands;
    for (std::string_view line : linesOf(bytes))
        if (auto c = ParseCommand(line)) commands.push_back(std::move(*c));
    return commands;
}

void WriteCommandAnswer(const fs::path& dataFolder, const std::string& id, const CommandAnswer& answer) {
    const fs::path path = CommandAnswerPath(dataFolder, id);
    std::error_code ignored;
    fs::remove(path, ignored);
    if (!WriteNewFileAtomically(path, std::to_string(answer.status) + "\n" + answer.text, 0600))
        throw std::runtime_error("nie można zapisać odpowiedzi " + path.string());
}
