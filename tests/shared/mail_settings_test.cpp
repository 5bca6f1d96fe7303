// The section Poczta: what is taken, what falls back to its default and what turns mail off; the
// password file only when its owner alone may read it.
#include "MailQueue.h"
#include "MailSettings.h"
#include "MailText.h"

#include "OwnedFile.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace mail_settings_test {

namespace fs = std::filesystem;

class MailSettingsTest : public ::testing::Test {
  protected:
    MailSettings read(const std::string& lines) {
        std::ofstream(ini, std::ios::binary) << "[Poczta]\r\n" << lines;
        return ReadMailSettings(ini);
    }
    ScratchFolder folder{"mail_settings"};
    fs::path ini = folder.path() / "serwer.ini";
};

TEST_F(MailSettingsTest, NoServerIsNoMailAndTheRestIsNotLookedAt) {
    // Once Serwer is set, a missing recipient is refused with a reason, as WhatTurnsMailOffIsSaid
    // shows. Without Serwer the reason stays empty, and a file that does not exist counts the
    // same.
    const MailSettings s = read("Od=zle\r\nDo=\r\n");
    EXPECT_FALSE(s.wanted());
    EXPECT_FALSE(s.usable());
    EXPECT_TRUE(s.refused.empty());
    EXPECT_FALSE(ReadMailSettings(folder.path() / "brak.ini").wanted());
}

TEST_F(MailSettingsTest, ServerEncryptionAndPortOfEachForm) {
    struct Case {
        std::string lines;
        std::string url;
    };
    // Without a port the encryption picks it: 25 for brak, 587 for starttls, which is also the
    // default, and 465 for tls. A port that is given wins. Only tls changes the scheme to smtps,
    // as STARTTLS begins on a plain connection.
    const Case cases[] = {
        {"Serwer=poczta.biuro:2525\r\nSzyfrowanie=brak\r\n", "smtp://poczta.biuro:2525"},
        {"Serwer=poczta.biuro\r\nSzyfrowanie=brak\r\n", "smtp://poczta.biuro:25"},
        {"Serwer=poczta.biuro\r\n", "smtp://poczta.biuro:587"},
        {"Serwer=poczta.biuro\r\nSzyfrowanie=STARTTLS\r\n", "smtp://poczta.biuro:587"},
        {"Serwer=poczta.biuro\r\nSzyfrowanie=tls\r\n", "smtps://poczta.biuro:465"},
        {"Serwer=[::1]:2525\r\nSzyfrowanie=tls\r\n", "smtps://[::1]:2525"},
        {"Serwer=10.0.0.5:25\r\n", "smtp://10.0.0.5:25"},
    };
    for (const Case& c : cases) {
        const MailSettings s = read(c.lines + "Od=serwer@biuro.pl\r\nDo=a@biuro.pl\r\n");
        EXPECT_TRUE(s.usable()) << c.lines << s.refused;
        EXPECT_EQ(s.url(), c.url) << c.lines;
    }
}

TEST_F(MailSettingsTest, WhatTurnsMailOffIsSaid) {
    const std::string good = "Od=serwer@biuro.pl\r\nDo=a@biuro.pl\r\n";
    struct Case {
        std::string lines;
        std::string said;
    };
    // said is a fragment that must appear in the reason, so that it points to the faulty entry.
    // Ports end at 65535, which rules out 99999.
    const Case cases[] = {
        {"Serwer=poczta:0\r\n" + good, "port"},
        {"Serwer=poczta:99999\r\n" + good, "port"},
        {"Serwer=poczta:x\r\n" + good, "port"},
        {"Serwer=po czta\r\n" + good, "nie jest nazwą"},
        {"Serwer=poczta\r\nDo=a@biuro.pl\r\n", "Od="},
        {"Serwer=poczta\r\nOd=serwer@biuro.pl\r\n", "Do nie podaje"},
        {"Serwer=poczta\r\nOd=serwer@biuro.pl\r\nDo=a@biuro.pl, zly adres\r\n", "zly adres"},
        {"Serwer=poczta\r\nOd=x@y\r\nDo=a@b>\r\nBcc: c@d\r\n", "a@b>"},
        {"Serwer=poczta\r\nUzytkownik=serwer\r\n" + good, "Uzytkownik bez PlikHasla"},
        {"Serwer=poczta\r\nSzyfrowanie=brak\r\nUzytkownik=serwer\r\nPlikHasla=/x\r\n" + good,
         "bez szyfrowania"},
    };
    for (const Case& c : cases) {
        const MailSettings s = read(c.lines);
        EXPECT_TRUE(s.wanted()) << c.lines;
        EXPECT_FALSE(s.usable()) << c.lines;
        EXPECT_NE(s.refused.find(c.said), std::string::npos) << c.lines << " -> " << s.refused;
    }
}

TEST_F(MailSettingsTest, ListsNumbersAndCertificates) {
    // Blanks around the entries of a list go and empty entries are dropped, so the two commas at
    // the end add no recipient. Kinds are put in small letters: Cisza becomes cisza, the form that
    // sends is asked with.
    const MailSettings s = read("Serwer=poczta\r\nOd=serwer@biuro.pl\r\nDo= a@biuro.pl ,b@biuro.pl,,\r\n"
                                "Rodzaje=Cisza, paliwo\r\nZbiorczoMinut=15\r\nMaksNaGodzine=0\r\n"
                                "CA=/etc/ca.pem\r\nSprawdzajCertyfikat=0\r\n");
    ASSERT_TRUE(s.usable()) << s.refused;
    EXPECT_EQ(s.to, (std::vector<std::string>{"a@biuro.pl", "b@biuro.pl"}));
    EXPECT_EQ(s.kinds, (std::vector<std::string>{"cisza", "paliwo"}));
    EXPECT_TRUE(s.sends("cisza"));
    EXPECT_FALSE(s.sends("predkosc"));
    EXPECT_EQ(s.digestMinutes, 15);
    EXPECT_EQ(s.maxPerHour, 1); // at least one message an hour
    EXPECT_EQ(s.caFile, "/etc/ca.pem");
    EXPECT_FALSE(s.verifyCertificate);

    // An unreadable number and an unknown encryption do not turn mail off: each falls back to its
    // default and adds one entry to problems, hence the two. For ssl the fallback is starttls, so
    // a misspelt word does not lead to an unencrypted setting.
    const MailSettings d =
        read("Serwer=poczta\r\nOd=serwer@biuro.pl\r\nDo=a@biuro.pl\r\nZbiorczoMinut=pięć\r\n"
             "Szyfrowanie=ssl\r\n");
    EXPECT_TRUE(d.usable());
    EXPECT_TRUE(d.sends("cisza")); // empty: every kind
    EXPECT_EQ(d.digestMinutes, 0);
    EXPECT_EQ(d.maxPerHour, 30);
    EXPECT_TRUE(d.verifyCertificate);
    EXPECT_EQ(d.encryption, MailSettings::Encryption::StartTls);
    ASSERT_EQ(d.problems.size(), 2u);
}

TEST_F(MailSettingsTest, PasswordFileOnlyWhenItsOwnerAloneMayReadIt) {
    const fs::path file = folder.path() / "haslo";
    struct Case {
        mode_t mode;
        bool taken;
    };
    // A right for group or others is refused, also 0620, which gives the group writing but no
    // reading. 0400 passes, as the owner needs no right to write.
    for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                         Case{0620, false}, Case{0644, false}}) {
        // Only the first line is the password, and its carriage return is cut as well, so a file
        // saved with CRLF works.
        PutFile(file, "Tajne-Haslo-1\r\ndruga linia\n", c.mode);
        const PasswordFile got = ReadPasswordFile(file);
        EXPECT_EQ(got.password.has_value(), c.taken) << std::oct << c.mode;
        if (c.taken) {
            EXPECT_EQ(*got.password, "Tajne-Haslo-1");
        } else {
            EXPECT_NE(got.refused.find("chmod 600"), std::string::npos) << got.refused;
            EXPECT_EQ(got.refused.find("Tajne"), std::string::npos);
        }
    }
    PutFile(file, "\n", 0600);
    EXPECT_FALSE(ReadPasswordFile(file).password);
    EXPECT_FALSE(ReadPasswordFile(folder.path()).password); // a folder
    EXPECT_FALSE(ReadPasswordFile(folder.path() / "brak").password);
}

TEST(MailText, HeadersCarryNoLineBreakAndPolishAsEncodedWords) {
    EXPECT_EQ(EncodedHeaderText("WX12345 cisza"), "WX12345 cisza");
    // Breaks and tabs are dropped, not turned into blanks, so the text closes up: a and Bcc become
    // aBcc.
    EXPECT_EQ(HeaderSafe("a\r\nBcc: x@y\tz"), "aBcc: x@yz");
    const std::string polish = "Beaconhall: WX12345 – brak raportów od 12:05, Żerań, źdźbło, ęąćńółś";
    const std::string encoded = EncodedHeaderText(polish);
    EXPECT_EQ(encoded.rfind("=?UTF-8?B?", 0), 0u);
    // Walks the folded header word by word; the three characters CR, LF and blank separate the
    // words, hence end + 3. RFC 2047 limits an encoded word to 75 characters.
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n ", start);
        if (end == std::string::npos) end = encoded.size();
        const std::string word = encoded.substr(start, end - start);
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        start = end == encoded.size() ? end : end + 3;
    }
    // A text that only looks like an encoded word is encoded, so it reads back as it was written.
    EXPECT_NE(EncodedHeaderText("=?UTF-8?B?QQ==?="), "=?UTF-8?B?QQ==?=");

    const MailMessage m{
        "serwer@biuro.pl", {"a@biuro.pl", "b@biuro.pl\r\nBcc: c@d"}, "x\r\nBcc: zly@adres", "linia"};
    const std::string text = MailText(m, Instant{}, "<1@h>");
    const std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
    // Bcc may stay as text inside a value; what must not happen is that it begins a line.
    EXPECT_EQ(head.find("\r\nBcc"), std::string::npos) << head;
    EXPECT_NE(head.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("To: a@biuro.pl, b@biuro.plBcc: c@d\r\n"), std::string::npos) << head;
}

TEST(MailText, BodyLinesStayShortAndADotNeverOpensOne) {
    const std::string long_line(200, 'a');
    // The first line would open with a dot, and in SMTP a line holding a lone dot ends the
    // message. The 200 letters force soft line breaks, as quoted-printable allows 76 characters a
    // line.
    const std::string body = QuotedPrintable(".kropka\n" + long_line + "\nŻ=ż \n");
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = body.substr(start, end - start);
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_NE(line.rfind('.', 0), 0u) << line;
        start = end + 2;
    }
    // A blank at the end of a line is written =20 because mail systems may strip it; the equals
    // sign itself becomes =3D, as it opens an escape.
    EXPECT_NE(body.find("=C5=BB=3D=C5=BC=20\r\n"), std::string::npos) << body;
}

TEST(MailText, EventCountsInPolish) {
    // Polish takes zdarzenia after numbers ending in 2 to 4, except those ending in 12 to 14: 22
    // does, 12 and 112 do not.
    const std::pair<std::size_t, const char*> cases[] = {
        {1, "1 zdarzenie"}, {2, "2 zdarzenia"},   {4, "4 zdarzenia"},   {5, "5 zdarzeń"},
        {12, "12 zdarzeń"}, {22, "22 zdarzenia"}, {112, "112 zdarzeń"}, {10000, "10000 zdarzeń"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(EventCountText(n), text);
}

} // namespace mail_settings_test
} // namespace
