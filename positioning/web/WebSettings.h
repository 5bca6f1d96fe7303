#pragma once

#include <QHostAddress>
#include <QList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The section Www of serwer.ini: the fleet's read-only pages in a browser. Read at start, never
// written by the program: the administrator sets it.
struct WebSettings {
    // Port: empty or absent keeps the pages off.
    std::optional<std::uint16_t> port;
    // Adres: where the pages listen; only the machine itself unless another address is written.
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    // Certyfikat, Klucz: PEM files (relative to the program's folder); both or neither. With them
    // the pages speak HTTPS only.
    std::filesystem::path certificate;
    std::filesystem::path key;
    // ZaufanyProxy: reverse proxies whose X-Forwarded-For and X-Forwarded-Proto are believed.
    QList<QHostAddress> trustedProxies;
    // Why the pages stay off although Port is set (Polish, UTF-8); empty when they can start.
    std::string failure;
    // Values not taken, in Polish; the pages start without them.
    std::vector<std::string> problems;

    bool tls() const { return !certificate.empty(); }
};

// devicePort: Port of Ustawienia, which the pages must not take.
WebSettings ReadWebSettings(const std::filesystem::path& serwerIni, const std::string& devicePort);
