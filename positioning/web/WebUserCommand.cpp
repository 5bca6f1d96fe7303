/*
 * Carries out one user command from start to end: checks the command line, finds the data folder
 * through the server's settings, reads the users file, then adds, lists or removes. Each change is
 * made on the list in memory and the file is written whole afterwards, so a refusal on the way
 * leaves it as it was. Errors and warnings go to err, results to out, and the return value tells a
 * bad command line from a failed command.
 */
#include "WebUserCommand.h"

#include "PasswordHash.h"
#include "ServerSettings.h"
#include "WebUsers.h"

#include <QString>

#include <algorithm>
#include <ostream>

namespace {
namespace web_user_command {

const char* const usage = "Użycie: Beaconhall --www-uzytkownik NAZWA   dodaje użytkownika stron WWW lub zmienia "
                          "jego hasło (hasło dwa razy na terminalu)\n"
                          "       Beaconhall --www-uzytkownicy         wypisuje użytkowników\n"
                          "       Beaconhall --www-usun NAZWA          usuwa użytkownika\n";

const char* const pickedUp = "Działający serwer przyjmie zmianę w ciągu kilku sekund.\n";

// Wipes a password's bytes once it is hashed.
struct Secret {
    std::string text;
    ~Secret() { std::fill(text.begin(), text.end(), '\0'); }
};

// Changes its own copy of the list, and writes it only after the password was given twice alike.
// An exception from hashing or writing passes up to RunWebUserCommand, which reports it and
// returns 1.
int addUser(WebUserList list, const std::string& name, const std::filesystem::path& file, const PasswordAsk& ask,
            std::ostream& out, std::ostream& err) {
    std::string why;
    // Failure is recognised by why, not by the missing value: the empty string put in its place
    // never gets past the next check.
    Secret first{ask("Hasło dla " + name + ": ", why).value_or("")};
    if (!why.empty()) {
        err << why << "\n";
        return 1;
    }
    // Counts UTF-16 units, not bytes: "zażółć" takes 10 bytes in UTF-8 but counts as 6 and is too
    // short. Checked before the second question, so a short password is not asked for twice.
    if (QString::fromUtf8(first.text.data(), qsizetype(first.text.size())).size() < ShortestWebPassword) {
        err << "Hasło musi mieć co najmniej " << ShortestWebPassword << " znaków; nic nie zmieniono.\n";
        return 1;
    }
    Secret second{ask("Powtórz hasło: ", why).value_or("")};
    if (!why.empty()) {
        err << why << "\n";
        return 1;
    }
    if (first.text != second.text) {
        err << "Hasła się różnią; nic nie zmieniono.\n";
        return 1;
    }
    const std::string hash = Argon2idHash(first.text);
    const auto known = std::find_if(list.users.begin(), list.users.end(), [&](const WebUser& u) { return u.name == name; });
    // Kept in a bool because push_back below can move the vector's storage and leave known
    // dangling, while the message still needs the answer.
    const bool changed = known != list.users.end();
    if (changed)
        known->hash = hash;
    else
        list.users.push_back({name, hash});
    WriteWebUsers(file, list.users);
    out << (changed ? "Zmieniono hasło użytkownika " : "Dodano użytkownika ") << name << " (" << file.string()
        << ").\n"
        << pickedUp;
    return 0;
}

} // namespace web_user_command
} // namespace

using namespace web_user_command;

bool IsWebUserOption(std::string_view argument) {
    return argument == WebUserAddOption || argument == WebUsersListOption || argument == WebUserRemoveOption;
}

int RunWebUserCommand(std::string_view option, const std::vector<std::string>& args,
                      const std::filesystem::path& programFolder, const PasswordAsk& ask, std::ostream& out,
                      std::ostream& err) {
    const bool named = option != WebUsersListOption;
    // Listing takes no word, the other options exactly one; args[0] below relies on this.
    if (args.size() != (named ? 1u : 0u)) {
        err << usage;
        return 2;
    }
    if (named) {
        // Checked for removal as well, so a malformed name gets the usage text and 2 rather than
        // "no such user" and 1.
        if (const std::string why = WebUserNameProblem(args[0]); !why.empty()) {
            err << why << "\n" << usage;
            return 2;
        }
    }
    try {
        const ServerSettings settings = ReadServerSettings(programFolder / "serwer.ini", false);
        const std::filesystem::path folder = settings.Katalog;
        std::error_code ec;
        // The error_code overload turns a folder that cannot be examined into false, so it gets
        // the message below instead of an exception.
        if (!std::filesystem::is_directory(folder, ec)) {
            err << "Nie ma katalogu danych " << folder.string() << " (Katalog w " << (programFolder / "serwer.ini").string()
                << "); uruchom polecenie w katalogu serwera.\n";
            return 1;
        }
        const std::filesystem::path file = WebUsersFile(folder);
        WebUserList list = ReadWebUsers(file);
        // A line not taken is left out when the file is written again.
        for (const std::string& problem : list.problems)
            err << "Uwaga: " << file.string() << ": " << problem << "\n";
        if (option == WebUserAddOption) return addUser(std::move(list), args[0], file, ask, out, err);
        if (option == WebUsersListOption) {
            if (list.users.empty()) out << "Brak użytkowników stron WWW (" << file.string() << ").\n";
            for (const WebUser& u : list.users)
                out << u.name << "\n";
            return 0;
        }
        // Whatever is neither adding nor listing ends up here as a removal; the option itself is
        // not checked, so it must be one that IsWebUserOption accepts.
        const auto known = std::find_if(list.users.begin(), list.users.end(), [&](const WebUser& u) { return u.name == args[0]; });
        if (known == list.users.end()) {
            err << "Nie ma użytkownika " << args[0] << " (" << file.string() << ").\n";
            return 1;
        }
        list.users.erase(known);
        WriteWebUsers(file, list.users);
        out << "Usunięto użytkownika " << args[0] << "; jego sesje się kończą.\n" << pickedUp;
        return 0;
    } catch (const std::exception& e) {
        err << "Nie udało się: " << e.what() << "\n";
        return 1;
    }
}
