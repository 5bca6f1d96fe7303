#pragma once

#include <QSslConfiguration>

#include <filesystem>
#include <optional>
#include <string>

// The pages' TLS from PEM files: a certificate (with its chain, the server's first) and its
// unencrypted private key, RSA or EC. Nothing when they cannot be used; why says so (Polish).
std::optional<QSslConfiguration> LoadWebTls(const std::filesystem::path& certificate,
                                            const std::filesystem::path& key, std::string& why);
