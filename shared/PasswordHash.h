#pragma once

#include <string>
#include <string_view>

// Passwords kept as Argon2id hash texts (libsodium's crypto_pwhash_str: "$argon2id$v=19$..."), at the
// cost an interactive login can bear: about a tenth of a second and 64 MiB each.

// The hash text of a password's bytes (UTF-8). Throws std::runtime_error when memory is short.
std::string Argon2idHash(std::string_view password);
// An Argon2id hash text, not a password of an older form.
bool IsArgon2idHash(std::string_view stored);
// Whether the password's bytes give the stored hash; false for a text that is no hash.
bool Argon2idMatches(const std::string& stored, std::string_view password);
