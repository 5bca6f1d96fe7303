/*
 * Reads the mail section of a settings file into one checked structure, and separately reads the
 * password from the file it names. Keys are trimmed and parsed in an order that matters: the
 * encryption comes before the server, because the usual port depends on it. A mistake that has a
 * usable default goes into problems and reading goes on, while one that rules out sending sets
 * refused. An empty server ends the reading at once with both left empty, which means that mail is
 * off.
 */
#include "MailSettings.h"

#include "IniFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace mail_settings {

const char* const section = "Poczta";

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay as they
// are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        // Without a further comma the item runs to the end of the text, and at then becomes size +
        // 1, which ends the loop. Empty items are skipped: "a, ,b" gives a and b.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::string item = trimmed(std::string_view(text).substr(at, comma - at));
        if (!item.empty()) out.push_back(std::move(item));
        at = comma + 1;
    }
    return out;
}

std::optional<int> wholeNumber(const std::string& text) {
    const std::string t = trimmed(text);
    int value = 0;
    // The number must fill the whole trimmed text: "25x" is refused, as are a leading plus and a
    // value too large for int.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

// A host name or an address: letters, digits, '.', '-', '_', or an IPv6 address in brackets.
bool isHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    // The size test asks for something between the brackets, so "[]" is refused. Colons are
    // accepted only in this form.
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']' &&
               std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

} // namespace mail_settings
} // namespace

using namespace mail_settings;

bool IsMailAddress(std::string_view a) {
    const std::size_t at = a.find('@');
    if (a.empty() || a.size() > 254 || at == 0 || at == std::string_view::npos || at + 1 == a.size() ||
        a.find('@', at + 1) != std::string_view::npos)
        return false;
    // Refuses the characters that separate, quote or wrap addresses in a header. Bytes from 0x80
    // up pass, so a UTF-8 address is accepted.
    return std::none_of(a.begin(), a.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == ',' || c == '<' || c == '>' || c == '"' || c == ';' ||
               c == '\\' || c == '(' || c == ')' || c == '[' || c == ']';
    });
}

// The comparison is exact and ReadMailSettings stores the kinds in lower case, so the caller must
// pass a lower-case kind to match a list.
bool MailSettings::sends(std::string_view kind) const {
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string MailSettings::url() const {
    return std::string(encryption == Encryption::Tls ? "smtps://" : "smtp://") + serverText();
}

std::string MailSettings::serverText() const {
    return host + ":" + std::to_string(port);
}

MailSettings ReadMailSettings(const std::filesystem::path& settingsFile) {
    const IniFile ini(settingsFile);
    MailSettings s;
    const auto read = [&](const char* key) { return trimmed(ini.readString(section, key, "")); };
    const std::string server = read("Serwer");
    if (server.empty()) return s;

    // An unknown word leaves the default StartTls in place, so a typing error never turns
    // encryption off.
    const std::string encryption = lower(read("Szyfrowanie"));
    if (encryption == "brak")
        s.encryption = MailSettings::Encryption::None;
    else if (encryption == "tls")
        s.encryption = MailSettings::Encryption::Tls;
    else if (!encryption.empty() && encryption != "starttls")
        s.problems.push_back("[Poczta] Szyfrowanie=" + encryption.substr(0, 40) +
                             " nie jest jednym z: brak, starttls, tls; przyjęto starttls");

    // host:port, [v6]:port, or a host alone with the usual port of its encryption.
    std::string host = server;
    std::optional<int> port;
    const std::size_t colon = server.rfind(':');
    // Inside brackets a colon belongs to the address, so the last one starts a port only right
    // after the closing bracket: "[a:b]:2525" splits before 2525, "[a:b]" has no port. A bracket
    // in front also means that colon is at least 1 here.
    if (colon != std::string::npos && (server.front() != '[' || server[colon - 1] == ']')) {
        host = server.substr(0, colon);
        port = wholeNumber(server.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) {
            // Stored before the refusal, because MailQueue gives the reason only when wanted()
            // finds a host.
            s.host = host;
            s.refused = "[Poczta] Serwer=" + server.substr(0, 80) + ": port nie jest liczbą od 1 do 65535";
            return s;
        }
    }
    s.host = host;
    if (!isHost(host)) {
        s.refused = "[Poczta] Serwer=" + server.substr(0, 80) + " nie jest nazwą ani adresem serwera";
        return s;
    }
    s.port = port.value_or(s.encryption == MailSettings::Encryption::Tls        ? 465
                           : s.encryption == MailSettings::Encryption::StartTls ? 587
                                                                                : 25);

    s.user = read("Uzytkownik");
    s.passwordFile = read("PlikHasla");
    s.from = read("Od");
    s.to = commaList(read("Do"));
    s.kinds = commaList(lower(read("Rodzaje")));
    s.caFile = read("CA");
    // An absent value takes the default silently, and one that is no number takes it with a
    // problem noted. A number out of range is clamped without a word: MaksNaGodzine=0 becomes 1
    // and ZbiorczoMinut=5000 becomes 1440.
    const auto number = [&](const char* key, int def, int low, int high) {
        const std::string text = read(key);
        if (text.empty()) return def;
        const auto value = wholeNumber(text);
        if (!value) {
            s.problems.push_back("[Poczta] " + std::string(key) + "=" + text.substr(0, 40) +
                                 " nie jest liczbą; przyjęto " + std::to_string(def));
            return def;
        }
        return std::clamp(*value, low, high);
    };
    s.digestMinutes = number("ZbiorczoMinut", 0, 0, 24 * 60);
    s.maxPerHour = number("MaksNaGodzine", 30, 1, 10000);
    s.verifyCertificate = number("SprawdzajCertyfikat", 1, 0, 1) != 0;

    // The checks form one chain, so refused names only the first fault found. An empty user means
    // no login, and then neither a password file nor encryption is required.
    if (!IsMailAddress(s.from)) {
        s.refused = "[Poczta] Od=" + s.from.substr(0, 80) + " nie jest adresem e-mail";
    } else if (s.to.empty()) {
        s.refused = "[Poczta] Do nie podaje żadnego adresu";
    } else if (const auto bad = std::find_if(s.to.begin(), s.to.end(),
                                             [](const std::string& a) { return !IsMailAddress(a); });
               bad != s.to.end()) {
        s.refused = "[Poczta] Do: " + bad->substr(0, 80) + " nie jest adresem e-mail";
    } else if (!s.user.empty() && s.passwordFile.empty()) {
        s.refused = "[Poczta] Uzytkownik bez PlikHasla: hasło podaje się w pliku czytelnym tylko dla "
                    "użytkownika programu";
    } else if (!s.user.empty() && s.encryption == MailSettings::Encryption::None) {
        // The login would cross the network in the clear.
        s.refused = "[Poczta] logowanie (Uzytkownik) bez szyfrowania (Szyfrowanie=brak) odrzucone: hasło "
                    "poszłoby otwartym tekstem; ustaw starttls lub tls";
    }
    return s;
}

// On return exactly one of password and refused is set, and the texts name the file but never its
// content.
PasswordFile ReadPasswordFile(const std::filesystem::path& file) {
    PasswordFile out;
    const std::string name = "[Poczta] PlikHasla " + file.string();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which the
    // file type test then refuses. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        out.refused = name + ": " + std::strerror(errno);
        return out;
    }
    // The descriptor's own file: what is checked is what is read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.refused = name + " nie jest zwykłym plikiem";
        return out;
    }
    // One read or write bit for the group or others is enough: mode 0640 is refused, 0600 passes.
    if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
        ::close(fd);
        out.refused = name + " odrzucony: mogą go czytać lub zmieniać grupa albo inni (ustaw chmod 600)";
        return out;
    }
    std::string text(4096, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // A read broken off by a signal is repeated; a short read just continues from got.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    text.resize(got);
    // Only the line ending is cut, so blanks around the password count as part of it. An empty
    // first line is refused even when more lines follow.
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) {
        out.refused = name + " jest pusty";
        return out;
    }
    out.password = std::move(text);
    return out;
}
