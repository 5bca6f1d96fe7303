/*
 * Makes random tokens as text fit for URLs and compares them in constant time.
 */
#include "RandomToken.h"

#include <sodium.h>

#include <stdexcept>

std::string RandomToken() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // 32 bytes become 43 characters, and the macro adds room for the closing zero.
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, variant)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, variant);
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

bool SameToken(std::string_view a, std::string_view b) {
    // Two empty tokens do not match, so a missing one proves nothing.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}
