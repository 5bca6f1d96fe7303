/*
 * Turns passwords into Argon2id texts and checks passwords against them with libsodium. A text
 * carries its own random salt and cost, so two hashes of one password differ and have to be
 * checked with Argon2idMatches, not compared as strings.
 */
#include "PasswordHash.h"

#include <sodium.h>

#include <stdexcept>

namespace {
namespace password_hash {
void initSodium() {
    // sodium_init returns 1 when it has already run, so calling it before each use does no harm;
    // only a negative value is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}
} // namespace password_hash
} // namespace

std::string Argon2idHash(std::string_view password) {
    password_hash::initSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Brak pamięci na zakodowanie hasła");
    return hash;
}

bool IsArgon2idHash(std::string_view stored) {
    return stored.starts_with("$argon2id$");
}

bool Argon2idMatches(const std::string& stored, std::string_view password) {
    if (!IsArgon2idHash(stored)) return false;
    password_hash::initSodium();
    return crypto_pwhash_str_verify(stored.c_str(), password.data(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}
