#pragma once

#include <string>
#include <string_view>

// 32 random bytes from the system's generator, as 43 URL-safe base64 letters: a session or a form
// token nobody can guess.
std::string RandomToken();
// Compares in a time that does not depend on where the texts differ.
bool SameToken(std::string_view a, std::string_view b);
