/*
 * Builds a server-side TLS configuration from two PEM files, checking in turn Qt's TLS support,
 * the certificate, the key file and the key's kind. The first check that fails fills why and ends
 * the work.
 */
#include "WebTls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

std::optional<QSslConfiguration> LoadWebTls(const std::filesystem::path& certificate,
                                            const std::filesystem::path& key, std::string& why) {
    if (!QSslSocket::supportsSsl()) {
        why = "ta instalacja Qt nie obsługuje TLS";
        return std::nullopt;
    }
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(QString::fromStdString(certificate.string()), QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        why = "plik " + certificate.string() + " nie zawiera certyfikatu PEM";
        return std::nullopt;
    }
    QFile file(QString::fromStdString(key.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        why = "nie można odczytać pliku klucza " + key.string();
        return std::nullopt;
    }
    const QByteArray pem = file.readAll();
    // QSslKey must be told the algorithm, so RSA is tried first and EC after it. No passphrase is
    // given, so an encrypted key stays null.
    QSslKey privateKey(pem, QSsl::Rsa, QSsl::Pem);
    if (privateKey.isNull()) privateKey = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (privateKey.isNull()) {
        why = "plik " + key.string() + " nie zawiera niezaszyfrowanego klucza prywatnego PEM (RSA lub EC)";
        return std::nullopt;
    }
    // Compares algorithms: an EC key beside an RSA certificate is refused here.
    if (chain.first().publicKey().algorithm() != privateKey.algorithm()) {
        why = "klucz z " + key.string() + " nie pasuje do certyfikatu z " + certificate.string();
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    // This concerns the browser's certificate, which is not asked for; the browser still checks
    // the server's.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}
