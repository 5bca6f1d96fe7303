// The pages over HTTPS with a certificate of the test's own, as curl checks it against that
// certificate alone: nothing in the clear on that port, and the session cookie marked Secure.
#include "FileIo.h"
#include "TestPaths.h"

#include "ScratchFolder.h"
#include "positioning_devicesim.h"
#include "web_PagesServer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
namespace tls_test {

namespace fs = std::filesystem;
// The program is looked up in the build tree; where it was not built, SetUp skips the tests.
const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";

// Runs a command through the shell; its standard output and exit status.
std::pair<int, std::string> shell(const std::string& command) {
    std::string out;
    // Standard error is dropped, so a failing command shows only in its exit status; a program the
    // shell cannot find gives 127.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {-1, out};
    char buffer[4096];
    std::size_t n;
    // The output is read to its end before pclose, since a command with more to say than the pipe
    // holds would otherwise be cut off.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, as does a pipe that could not
    // be opened.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
        // The same folder is later given to PagesServer, so the bare names certyfikat.pem and
        // klucz.pem in its settings point at these files.
        const fs::path server = folder.path() / "serwer";
        fs::create_directories(server);
        const auto [made, _] = shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                     "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                     (server / "klucz.pem").string() + " -out " + (server / "certyfikat.pem").string());
        ASSERT_EQ(made, 0);
    }
    // Only builds the command; shell runs it. The file given with --cacert takes the place of
    // curl's usual authorities.
    std::string curl(const std::string& options, const std::string& url) const {
        return "curl -s --max-time 20 --cacert " + (folder.path() / "serwer/certyfikat.pem").string() + " " + options +
               " " + url;
    }
    ScratchFolder folder{"web_tls"};
};

TEST_F(Tls, ThePagesSpeakHttpsOnlyAndMarkTheSessionCookieSecure) {
    PagesServer server(folder.path() / "serwer", {UserWithPassword("jan", "tajnehaslo1")},
                       "Certyfikat=certyfikat.pem\r\nKlucz=klucz.pem\r\n");
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    EXPECT_NE(server.errors().find("Strony WWW: https://127.0.0.1:" + std::to_string(server.webPort) + "/"),
              std::string::npos)
        << server.errors();
    // One simulated device registers as TLS1, so that the fleet asked for below has something to
    // show.
    ASSERT_EQ(runDevicesim(server.devicePort, "--registration TLS1 --limit 60000").devices.size(), 1u);
    const std::string base = "https://127.0.0.1:" + std::to_string(server.webPort);
    const std::string jar = (folder.path() / "ciasteczka").string();

    const auto [formStatus, form] = shell(curl("-c " + jar, base + "/logowanie"));
    ASSERT_EQ(formStatus, 0);
    const std::string mark = "name=\"csrf\" value=\"";
    const std::size_t at = form.find(mark);
    ASSERT_NE(at, std::string::npos) << form;
    // The token is taken as the 43 characters after the mark; a change of its length on the page
    // has to be followed here.
    const std::string token = form.substr(at + mark.size(), 43);
    // The headers go to standard output and the body to /dev/null, so the text holds headers
    // alone. --data makes it a POST, and without -L the 303 is not followed. The jar is both sent
    // and rewritten, which keeps the new session cookie for the next request.
    const auto [loginStatus, headers] =
        shell(curl("-D - -o /dev/null -b " + jar + " -c " + jar + " --data csrf=" + token +
                       " --data uzytkownik=jan --data haslo=tajnehaslo1",
                   base + "/logowanie"));
    // Without -f curl also exits with 0 on an HTTP error, so this shows only that the exchange
    // worked; the 303 shows the login.
    ASSERT_EQ(loginStatus, 0);
    EXPECT_NE(headers.find("HTTP/1.1 303"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Set-Cookie: bh_sesja="), std::string::npos);
    EXPECT_NE(headers.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << headers;
    const auto [fleetStatus, fleet] = shell(curl("-b " + jar, base + "/api/flota"));
    EXPECT_EQ(fleetStatus, 0);
    EXPECT_NE(fleet.find("\"nazwa\":\"TLS1\""), std::string::npos) << fleet;

    // Plain HTTP gets no page, and a certificate curl was not given is not trusted.
    EXPECT_EQ(HttpRequest(server.webPort, "GET", "/logowanie").status, 0);
    // The same address without --cacert: the self-signed certificate is unknown to curl, which
    // ends with an error status.
    EXPECT_NE(shell("curl -s --max-time 20 " + base + "/logowanie").first, 0);
}

// A certificate without its key must not bring the pages up over plain HTTP instead, and must not
// take the device port down with them.
TEST_F(Tls, HalfATlsSettingKeepsThePagesOffWhileTheDevicesAreServed) {
    PagesServer server(folder.path() / "serwer", {UserWithPassword("jan", "tajnehaslo1")}, "Certyfikat=certyfikat.pem\r\n");
    EXPECT_FALSE(accepts(server.webPort));
    EXPECT_EQ(runDevicesim(server.devicePort, "--registration DALEJ --limit 60000").devices.size(), 1u);
    const std::string err = server.errors();
    EXPECT_NE(err.find("Strony WWW nie zostały uruchomione: Certyfikat w [Www]"), std::string::npos) << err;
    EXPECT_NE(err.find("HTTPS potrzebuje obu plików"), std::string::npos) << err;
}

} // namespace tls_test
} // namespace
