/*
 * Reads the pages' section of the INI file into a WebSettings, checking values in a fixed order
 * and stopping at the first that rules out a start. Such a value leaves its reason in failure and
 * the later keys unread, so the other fields count only while failure is empty. A proxy that
 * cannot be parsed is milder: it is noted in problems and reading goes on.
 */
#include "WebSettings.h"

#include "Cp1250.h"
#include "IniFile.h"
#include "ServerSettings.h"

#include <QStringList>
#include <QRegularExpression>

namespace {
namespace web_settings {
const char* const section = "Www";

// Converts before trimming, so the texts built from these values for failure and problems are
// UTF-8.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(Utf8FromCp1250(text)).trimmed().toStdString();
}
} // namespace web_settings
} // namespace

using namespace web_settings;

WebSettings ReadWebSettings(const std::filesystem::path& serwerIni, const std::string& devicePort) {
    const IniFile ini(serwerIni);
    WebSettings s;
    const std::string where = " w [Www] pliku " + serwerIni.string();
    const std::string portText = trimmed(ini.readString(section, "Port", ""));
    if (portText.empty()) return s;
    s.port = PortNumber(portText);
    if (!s.port) {
        s.failure = "Port=" + portText.substr(0, 40) + where + " nie jest numerem portu (od 1 do 65535).";
        return s;
    }
    if (PortNumber(devicePort) == s.port) {
        s.failure = "Port=" + portText + where + " jest portem urządzeń z [Ustawienia].";
        return s;
    }
    const std::string address = trimmed(ini.readString(section, "Adres", ""));
    if (!address.empty() && !s.address.setAddress(QString::fromStdString(address))) {
        s.failure = "Adres=" + address.substr(0, 60) + where + " nie jest adresem IP.";
        return s;
    }
    const std::string certificate = trimmed(ini.readString(section, "Certyfikat", ""));
    const std::string key = trimmed(ini.readString(section, "Klucz", ""));
    if (certificate.empty() != key.empty()) {
        // Plain HTTP where HTTPS was meant would send the passwords in the clear.
        s.failure = std::string(certificate.empty() ? "Klucz" : "Certyfikat") + where + " bez " +
                    (certificate.empty() ? "Certyfikat" : "Klucz") + ": HTTPS potrzebuje obu plików.";
        return s;
    }
    const std::filesystem::path folder = serwerIni.parent_path();
    if (!certificate.empty()) {
        // An absolute path replaces folder in this join; a relative one is taken from beside the
        // INI file.
        s.certificate = folder / certificate;
        s.key = folder / key;
    }
    const QString proxies = QString::fromStdString(trimmed(ini.readString(section, "ZaufanyProxy", "")));
    // Splits at runs of separators: "a, b;c" gives three words, and a trailing comma adds none.
    for (const QString& word : proxies.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts)) {
        QHostAddress proxy;
        if (proxy.setAddress(word))
            s.trustedProxies.append(proxy);
        else
            s.problems.push_back("ZaufanyProxy: " + word.left(60).toStdString() + " nie jest adresem IP, pominięty");
    }
    return s;
}
