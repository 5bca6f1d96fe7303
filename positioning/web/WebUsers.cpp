/*
 * Turns the users file into a list and back. Reading goes line by line and keeps what is valid,
 * noting a reason for each line it leaves out; writing produces the whole text anew from the list,
 * so hand-written comments and rejected lines do not survive it. The rules for names and hashes
 * keep the file's own separators out of both fields, so a list that passed them reads back the
 * same.
 */
#include "WebUsers.h"

#include "FileIo.h"
#include "PasswordHash.h"

#include <cctype>

#include <QString>

namespace {
namespace web_users {
constexpr std::size_t longestName = 64;
const char* const header = "# Użytkownicy stron WWW Beaconhall: nazwa, tabulator, skrót hasła Argon2id. "
                           "Zmieniany poleceniami Beaconhall --www-uzytkownik, --www-usun.\n";
} // namespace web_users
} // namespace

// The pointer leads into users and is good only until that vector changes.
const WebUser* WebUserList::find(std::string_view name) const {
    for (const WebUser& u : users)
        if (u.name == name) return &u;
    return nullptr;
}

std::filesystem::path WebUsersFile(const std::filesystem::path& dataFolder) {
    return dataFolder / WebUsersFileName;
}

std::string WebUserNameProblem(std::string_view name) {
    if (name.empty()) return "Nazwa użytkownika jest pusta.";
    // The limit is in bytes: a letter such as "ż" takes two, so 32 of them fill it.
    if (name.size() > web_users::longestName) return "Nazwa użytkownika jest dłuższa niż 64 bajty.";
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    // Decoding replaces malformed bytes with U+FFFD, so text that comes back different was not
    // valid UTF-8.
    if (text.toUtf8() != QByteArrayView(name.data(), qsizetype(name.size())))
        return "Nazwa użytkownika nie jest tekstem UTF-8.";
    // This also shuts out the tab, the line end and '#', any of which would break or hide the
    // user's line in the file. Characters outside the basic plane arrive as surrogates, which are
    // no letters, and are refused.
    for (const QChar c : text)
        if (!c.isLetterOrNumber() && c != u'.' && c != u'-' && c != u'_' && c != u'@')
            return "Nazwa użytkownika może mieć tylko litery, cyfry i znaki . - _ @";
    return {};
}

namespace {

// A hash's own characters only: a stray control character or space would not survive the file being
// written again, and no password would match it anyway.
bool encodedHash(std::string_view hash) {
    for (const char c : hash)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("$=,+/.-").find(c) == std::string_view::npos)
            return false;
    return true;
}

} // namespace

WebUserList ParseWebUsers(std::string_view text) {
    WebUserList list;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counts blank and comment lines too, so the number in a problem is the one an editor
        // shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        const std::string name(line.substr(0, tab));
        // Without a tab the whole line is the name and the hash stays empty.
        const std::string hash(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
        std::string why = WebUserNameProblem(name);
        if (why.empty() && !(IsArgon2idHash(hash) && encodedHash(hash))) why = "brak skrótu hasła Argon2id";
        // Of two lines with one name the first stays; list holds only the lines accepted so far.
        if (why.empty() && list.find(name)) why = "użytkownik powtórzony";
        if (!why.empty()) {
            list.problems.push_back("wiersz " + std::to_string(number) + " pominięty: " + why);
            continue;
        }
        list.users.push_back({name, hash});
    }
    return list;
}

std::string WebUsersText(const std::vector<WebUser>& users) {
    std::string text = web_users::header;
    for (const WebUser& u : users)
        text += u.name + "\t" + u.hash + "\n";
    return text;
}

WebUserList ReadWebUsers(const std::filesystem::path& file) {
    const auto text = ReadFileIfExists(file);
    return text ? ParseWebUsers(*text) : WebUserList{};
}

void WriteWebUsers(const std::filesystem::path& file, const std::vector<WebUser>& users) {
    WriteFileAtomically(file, WebUsersText(users), 0600);
}
