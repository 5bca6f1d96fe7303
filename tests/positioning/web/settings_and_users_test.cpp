// [Www] of serwer.ini and the users file: what each value gives, what is refused and said.
#include "FileIo.h"
#include "PasswordHash.h"
#include "UserDirectory.h"
#include "WebSettings.h"
#include "WebUsers.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace settings_and_users_test {

namespace fs = std::filesystem;

// Each row is written as the whole serwer.ini and read back. The file also holds Port=4500 under
// [Ustawienia], so a reader that mixed up the sections would find a port even in the rows where
// [Www] sets none.
TEST(WebSettings, ThePagesStartOnlyWhenPortIsSetAndEveryPartOfTheSettingHolds) {
    ScratchFolder folder("web_settings");
    const fs::path ini = folder.path() / "serwer.ini";
    struct Case {
        std::string www;
        int port;            // 0: off
        const char* failure; // part of it; empty: none
        const char* address;
    };
    const Case cases[] = {
        {"", 0, "", "127.0.0.1"},
        {"Port=\r\n", 0, "", "127.0.0.1"},
        {"Port= 8080 \r\n", 8080, "", "127.0.0.1"},
        {"Port=8080\r\nAdres=0.0.0.0\r\n", 8080, "", "0.0.0.0"},
        {"Port=8080\r\nAdres=::\r\n", 8080, "", "::"},
        {"Port=osiem\r\n", 0, "nie jest numerem portu", ""},
        {"Port=70000\r\n", 0, "nie jest numerem portu", ""},
        {"Port=4500\r\n", 0, "jest portem urządzeń", ""},
        {"Port=8080\r\nAdres=biuro.local\r\n", 0, "nie jest adresem IP", ""},
        {"Port=8080\r\nCertyfikat=c.pem\r\n", 0, "Certyfikat w [Www] pliku", ""},
        {"Port=8080\r\nKlucz=k.pem\r\n", 0, "bez Certyfikat", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.www);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before ReadWebSettings opens the file. Truncation keeps a longer earlier row from
        // leaving its tail behind.
        std::ofstream(ini, std::ios::trunc) << "[Ustawienia]\r\nPort=4500\r\n[Www]\r\n" << c.www;
        // The second argument is the devices' port, here the same 4500 as in [Ustawienia]; it is
        // what makes the row with Port=4500 a refusal although the number itself is a valid port.
        const WebSettings s = ReadWebSettings(ini, "4500");
        // An empty text is found at position 0 of any string, so this line proves nothing for the
        // rows without a failure; the exact comparison below does that.
        EXPECT_NE(s.failure.find(c.failure), std::string::npos) << s.failure;
        // The port and address of a refused row are not compared, so only the message matters
        // there.
        if (*c.failure) continue;
        EXPECT_EQ(s.failure, "");
        EXPECT_EQ(s.port.value_or(0), c.port);
        EXPECT_EQ(s.address.toString().toStdString(), c.address);
    }
}

TEST(WebSettings, CertificatesLieBesideTheSettingsAndOnlyAddressesAreProxies) {
    ScratchFolder folder("web_settings_tls");
    const fs::path ini = folder.path() / "serwer.ini";
    // Four proxies parted by a comma, a semicolon and plain spaces. Three are IP addresses;
    // proxy.biuro is a host name and must drop out without taking its neighbours along.
    std::ofstream(ini) << "[Www]\r\nPort=8443\r\nCertyfikat=tls/c.pem\r\nKlucz=/etc/k.pem\r\n"
                          "ZaufanyProxy=10.0.0.1, ::1;proxy.biuro  192.0.2.4\r\n";
    const WebSettings s = ReadWebSettings(ini, "4500");
    // A bad proxy entry is reported in problems and does not stop the pages, unlike the faults in
    // the table above, which fill failure. Neither PEM file is created here, so reading the
    // settings does not depend on them.
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.tls());
    // A relative path is joined to the folder of serwer.ini, while the absolute one below stays as
    // written.
    EXPECT_EQ(s.certificate, folder.path() / "tls/c.pem");
    EXPECT_EQ(s.key, fs::path("/etc/k.pem"));
    ASSERT_EQ(s.trustedProxies.size(), 3);
    EXPECT_EQ(s.trustedProxies[1], QHostAddress(QStringLiteral("::1")));
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_NE(s.problems[0].find("proxy.biuro nie jest adresem IP"), std::string::npos);
}

TEST(WebUsers, TheFileReadsBackWhatWasWrittenAndSkipsWhatIsNoUser) {
    // Argon2id is slow by design, so one hash is made and shared by all the lines.
    const std::string hash = Argon2idHash("tajnehaslo1");
    const std::vector<WebUser> users{{"jan", hash}, {"Łucja.K@biuro", hash}};
    const std::string text = WebUsersText(users);
    EXPECT_EQ(text.front(), '#');
    EXPECT_EQ(ParseWebUsers(text).users, users);
    EXPECT_TRUE(ParseWebUsers(text).problems.empty());

    // Line numbers in the messages count comments and blank lines too: the comment is 1, the blank
    // 2, the first jan 3. Both CRLF and LF endings are taken.
    std::string lines = "# komentarz\r\n\njan\t" + hash + "\r\n";
    lines += "ewa\thaslo-otwartym-tekstem\n";
    lines += "jan\t" + hash + "\n";
    lines += "zła nazwa\t" + hash + "\n";
    lines += "bez-tabulatora\n";
    // Only one CR belongs to the line ending; the second stays attached to the hash and spoils it.
    lines += "ola\t" + hash + "\r\r\n";
    lines += "ela\t" + hash + " x\n";
    const WebUserList list = ParseWebUsers(lines);
    ASSERT_EQ(list.users.size(), 1u);
    EXPECT_EQ(list.users[0].name, "jan");
    ASSERT_EQ(list.problems.size(), 6u);
    EXPECT_EQ(list.problems[4], "wiersz 8 pominięty: brak skrótu hasła Argon2id")
        << "a stray CR would not read back";
    EXPECT_EQ(list.problems[5], "wiersz 9 pominięty: brak skrótu hasła Argon2id");
    EXPECT_EQ(list.problems[0], "wiersz 4 pominięty: brak skrótu hasła Argon2id");
    EXPECT_EQ(list.problems[1], "wiersz 5 pominięty: użytkownik powtórzony");
}

TEST(WebUsers, ANameTravelsInAFormAndALogLineAsItIs) {
    for (const char* good : {"jan", "Jan.Kowalski", "ewa_2", "biuro-noc", "ola@firma.pl", "Łucja", "ŻÓŁW"})
        EXPECT_EQ(WebUserNameProblem(good), "") << good;
    // The last entry is the first byte of a two-byte UTF-8 letter with nothing after it, so it is
    // not valid text.
    for (const char* bad : {"", "jan kowalski", "jan\tx", "jan\n", "jan:x", "a/b", "<b>", "\xC5"})
        EXPECT_NE(WebUserNameProblem(bad), "") << bad;
    EXPECT_NE(WebUserNameProblem(std::string(65, 'a')), "");
    EXPECT_EQ(WebUserNameProblem(std::string(64, 'a')), "");
}

TEST(UserDirectory, AFileReplacedIsReadAgainAndOneThatCannotBeReadLetsNobodyIn) {
    ScratchFolder folder("web_user_directory");
    const fs::path file = folder.path() / WebUsersFileName;
    UserDirectory directory(file);
    // The first refresh counts as a change even with no file: it gives an empty list and its news.
    EXPECT_TRUE(directory.refresh());
    EXPECT_TRUE(directory.users().users.empty());
    EXPECT_NE(directory.news().find("użytkowników stron WWW: 0"), std::string::npos);
    EXPECT_FALSE(directory.refresh()) << "nothing changed";

    const std::string hash = Argon2idHash("tajnehaslo1");
    WriteWebUsers(file, {{"jan", hash}});
    EXPECT_TRUE(directory.refresh());
    ASSERT_NE(directory.users().find("jan"), nullptr);
    EXPECT_FALSE(directory.refresh());
    // The same size written again still counts: the file is a new one.
    WriteWebUsers(file, {{"ewa", hash}});
    EXPECT_TRUE(directory.refresh());
    EXPECT_EQ(directory.users().find("jan"), nullptr);
    EXPECT_NE(directory.users().find("ewa"), nullptr);

    // A folder under the file's name makes reading fail for root as well, which taking away
    // permissions would not.
    fs::remove(file);
    fs::create_directory(file); // no file to read there
    EXPECT_TRUE(directory.refresh());
    // The list read earlier is dropped, so ewa does not stay allowed in after the failed read.
    EXPECT_TRUE(directory.users().users.empty());
    EXPECT_NE(directory.news().find("nikt się nie zaloguje"), std::string::npos) << directory.news();
}

} // namespace settings_and_users_test
} // namespace
