// Beaconhall --www-uzytkownik / --www-uzytkownicy / --www-usun as an administrator types them: the
// real program on a pseudo-terminal, the password typed twice and never echoed, and a running
// server taking each change within seconds.
#include "FileIo.h"
#include "TestPaths.h"
#include "WebUsers.h"

#include "ScratchFolder.h"
#include "web_HttpClient.h"
#include "web_PagesServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

namespace {
namespace user_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";

struct Typed {
    // Stays -1 when the program was ended by a signal.
    int exitCode = -1;
    std::string screen; // all the terminal showed
};

// Runs the program in folder on a new pseudo-terminal; each line is typed once the terminal shows
// the prompt before it (a text ending in ": ").
Typed onTerminal(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::string>& lines) {
    int master = -1;
    // The child gets the new terminal as its standard streams and as its controlling terminal, so
    // a password prompt works as it would for a person.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The child leaves through _exit, so it never runs the test program's exit handlers or
        // flushes its buffers a second time.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // The pointers in argv lead into these strings, so the vector is complete before the first
        // pointer is taken.
        std::vector<std::string> all{(folder / "Beaconhall").string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Typed t;
    std::size_t typed = 0;
    // One limit for the whole conversation. The 200 ms poll below lets the loop check it even
    // while the program is silent.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > until || ::poll(&p, 1, 200) < 0) break;
        // Input is handled before a hang-up, because both may be set at once when the program ends
        // and its last words are still to be read.
        if (p.revents & POLLIN) {
            char buffer[1024];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break; // the program has ended: the terminal's other end is closed
            t.screen.append(buffer, std::size_t(n));
        } else if (p.revents & (POLLHUP | POLLERR)) {
            break;
        }
        // A prompt waits at the end of what the terminal shows.
        if (typed < lines.size() && t.screen.size() >= 2 && t.screen.compare(t.screen.size() - 2, 2, ": ") == 0) {
            // The Enter key sends a carriage return, which the terminal turns into a newline for
            // the program. The counter moves on with each line, so none is typed twice.
            const std::string line = lines[typed++] + "\r";
            if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
        }
    }
    ::close(master);
    // The master end is closed before the wait: a program still sitting at a prompt then gets
    // SIGHUP, whose default action ends it, so waitpid does not hang.
    int status = 0;
    ::waitpid(pid, &status, 0);
    t.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

class UserCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
        // Katalog moves the data into dane, so the commands have to follow the setting to find the
        // users file rather than look beside serwer.ini.
        std::ofstream(folder.path() / "serwer.ini") << "[Ustawienia]\r\nKatalog=dane\r\n";
        fs::create_directories(folder.path() / "dane");
        // onTerminal starts the program from the folder it is given, so each test needs a copy
        // there; copy_file carries the executable mode over.
        fs::copy_file(beaconhall, folder.path() / "Beaconhall");
    }
    // Reads the file afresh on each call, so a check sees what the last command left on disk.
    WebUserList users() const { return ReadWebUsers(folder.path() / "dane" / WebUsersFileName); }

    ScratchFolder folder{"web_user_commands"};
};

TEST_F(UserCommands, APasswordTypedTwiceAddsTheUserAndIsNeverShown) {
    // The password has spaces and a Polish letter, so it must come through the terminal whole to
    // match its repetition.
    const Typed added = onTerminal(folder.path(), {"--www-uzytkownik", "jan"}, {"Tajne hasło 1", "Tajne hasło 1"});
    EXPECT_EQ(added.exitCode, 0) << added.screen;
    EXPECT_NE(added.screen.find("Hasło dla jan: "), std::string::npos) << added.screen;
    EXPECT_NE(added.screen.find("Powtórz hasło: "), std::string::npos);
    EXPECT_NE(added.screen.find("Dodano użytkownika jan"), std::string::npos);
    // The prompts and messages do not contain this word, so finding it anywhere on the screen
    // means the password was echoed.
    EXPECT_EQ(added.screen.find("Tajne"), std::string::npos) << "echoed: " << added.screen;
    ASSERT_EQ(users().users.size(), 1u);
    EXPECT_EQ(users().users[0].name, "jan");
    EXPECT_TRUE(users().users[0].hash.starts_with("$argon2id$"));
    // The mask covers the bits of owner, group and others: exactly 0600 is expected, since the
    // file holds password hashes.
    EXPECT_EQ(fs::status(folder.path() / "dane" / WebUsersFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string before = users().users[0].hash;
    const Typed changed = onTerminal(folder.path(), {"--www-uzytkownik", "jan"}, {"inne haslo 2", "inne haslo 2"});
    EXPECT_EQ(changed.exitCode, 0) << changed.screen;
    EXPECT_NE(changed.screen.find("Zmieniono hasło użytkownika jan"), std::string::npos);
    ASSERT_EQ(users().users.size(), 1u);
    EXPECT_NE(users().users[0].hash, before);

    EXPECT_EQ(onTerminal(folder.path(), {"--www-uzytkownik", "ewa"}, {"haslo ewy 3", "haslo ewy 3"}).exitCode, 0);
    const Typed listed = onTerminal(folder.path(), {"--www-uzytkownicy"}, {});
    EXPECT_EQ(listed.exitCode, 0);
    // The terminal shows each newline as CR LF. The names come in the order they were added, jan
    // before ewa, not sorted.
    EXPECT_NE(listed.screen.find("jan\r\newa\r\n"), std::string::npos) << listed.screen;
    const Typed removed = onTerminal(folder.path(), {"--www-usun", "jan"}, {});
    EXPECT_EQ(removed.exitCode, 0) << removed.screen;
    ASSERT_EQ(users().users.size(), 1u);
    EXPECT_EQ(users().users[0].name, "ewa");
}

TEST_F(UserCommands, WhatIsRefusedChangesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> typed;
        // 2 stands for a command line that cannot be accepted (wrong number of arguments, a bad
        // name), 1 for a request that was understood and then refused.
        int exitCode;
        std::string said;
    };
    // A single typed line in the second row means the refusal comes before the repeat prompt:
    // krotkie has 7 characters, one too few. The rows with nothing typed must end without asking
    // for a password.
    const Case cases[] = {
        {{"--www-uzytkownik", "jan"}, {"pierwsze1", "drugie22"}, 1, "Hasła się różnią"},
        {{"--www-uzytkownik", "jan"}, {"krotkie"}, 1, "co najmniej 8 znaków"},
        {{"--www-uzytkownik", "zła nazwa"}, {}, 2, "tylko litery, cyfry"},
        {{"--www-uzytkownik"}, {}, 2, "Użycie:"},
        {{"--www-usun", "nikt"}, {}, 1, "Nie ma użytkownika nikt"},
        {{"--www-uzytkownicy", "za-duzo"}, {}, 2, "Użycie:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Typed t = onTerminal(folder.path(), c.args, c.typed);
        EXPECT_EQ(t.exitCode, c.exitCode) << t.screen;
        EXPECT_NE(t.screen.find(c.said), std::string::npos) << t.screen;
        EXPECT_TRUE(users().users.empty());
    }
    // The file is not even created empty by a refused command.
    EXPECT_FALSE(fs::exists(folder.path() / "dane" / WebUsersFileName));

    // Without a terminal the password cannot be asked for, and is never taken from anywhere else.
    const pid_t pid = ::fork();
    // A freshly forked child leads no process group, so setsid succeeds and leaves it without a
    // terminal to open; /dev/null as its input then gives end of file at once.
    if (pid == 0) {
        ::setsid(); // no controlling terminal
        if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl((folder.path() / "Beaconhall").c_str(), "Beaconhall", "--www-uzytkownik", "jan", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // 1 is the program's own refusal; a chdir or exec that failed would have given 127.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(users().users.empty());
}

// Polled: the server looks at its users file every two seconds.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // tried before the first sleep, so one that already holds costs no wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST_F(UserCommands, ARunningServerTakesEachChangeWithinSeconds) {
    // The server starts with no users, and the commands below run in server.folder(), so they
    // change the very file it watches.
    PagesServer server(folder.path() / "serwer", {});
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    EXPECT_EQ(server.login("jan", "pierwsze haslo").status, 401);

    ASSERT_EQ(onTerminal(server.folder(), {"--www-uzytkownik", "jan"}, {"pierwsze haslo", "pierwsze haslo"}).exitCode, 0);
    // Told when read; logins tried before it would each count as a wrong password.
    EXPECT_TRUE(within(6s, [&] { return server.errors().find("użytkowników stron WWW: 1") != std::string::npos; }));
    std::string session = server.session("jan", "pierwsze haslo");
    EXPECT_EQ(server.get("/api/flota", session).status, 200);

    // A new password ends the sessions of the old one.
    ASSERT_EQ(onTerminal(server.folder(), {"--www-uzytkownik", "jan"}, {"drugie haslo", "drugie haslo"}).exitCode, 0);
    // Polling with the old session rather than with logins waits for the change without adding
    // wrong passwords to the count.
    EXPECT_TRUE(within(6s, [&] { return server.get("/api/flota", session).status == 401; }));
    session = server.session("jan", "drugie haslo");
    EXPECT_FALSE(session.empty());

    ASSERT_EQ(onTerminal(server.folder(), {"--www-usun", "jan"}, {}).exitCode, 0);
    EXPECT_TRUE(within(6s, [&] { return server.get("/api/flota", session).status == 401; }));
    // The password was right until the removal, so the 401 comes from the missing user.
    EXPECT_EQ(server.login("jan", "drugie haslo").status, 401);
    EXPECT_NE(server.errors().find("użytkowników stron WWW: 0"), std::string::npos) << server.errors();
}

} // namespace user_commands_test
} // namespace
