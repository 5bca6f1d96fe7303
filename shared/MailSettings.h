#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The section Poczta of a program's settings file (serwer.ini, Ringwarden.ini): where and how the
// events go out as e-mail. Read at start; the programs never write it. The password is never here:
// PlikHasla names a file that only the program's user may read.
struct MailSettings {
    enum class Encryption { None, StartTls, Tls };

    // Serwer: host and port; an empty host is no mail (the default).
    std::string host;
    int port = 0;
    Encryption encryption = Encryption::StartTls;
    std::string user;
    std::filesystem::path passwordFile;
    std::string from;
    std::vector<std::string> to;
    // Rodzaje: the kinds of event sent; empty sends all.
    std::vector<std::string> kinds;
    // ZbiorczoMinut: 0 sends one message per event, else one digest every so many minutes.
    int digestMinutes = 0;
    // MaksNaGodzine: past this many messages in a clock hour the rest wait for one digest at its end.
    int maxPerHour = 30;
    std::filesystem::path caFile;
    bool verifyCertificate = true;

    // Why the settings cannot send mail (Polish, UTF-8); empty when they can or mail is off. A
    // value taken by its default is said in problems instead.
    std::string refused;
    std::vector<std::string> problems;

    bool wanted() const { return !host.empty(); }
    bool usable() const { return wanted() && refused.empty(); }
    // Whether events of this kind go out.
    bool sends(std::string_view kind) const;
    // smtp://host:port or smtps://host:port.
    std::string url() const;
    // host:port, as a message names the server.
    std::string serverText() const;
};

// Reads the section; a missing file or section is no mail. Throws std::runtime_error when the file
// exists but cannot be read.
MailSettings ReadMailSettings(const std::filesystem::path& settingsFile);

// The password in the first line of the file. Refused (the reason in Polish, never the password)
// when the file is no regular file, cannot be read, or its group or others may read it.
struct PasswordFile {
    std::optional<std::string> password;
    std::string refused;
};
PasswordFile ReadPasswordFile(const std::filesystem::path& file);

// An address as a mail's envelope and headers take it: no blank, control character, comma, angle
// bracket or quote, one '@' with something on either side.
bool IsMailAddress(std::string_view address);
