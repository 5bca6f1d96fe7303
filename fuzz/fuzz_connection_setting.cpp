// The history's PostgreSQL connection setting: a setting that passes the check carries no password
// that libpq would read from it (nor from a dbname it expands), and a refusal never repeats a secret.
#include "PostgresHistoryStore.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Byte 0x01 of the input stands for a secret, so a refusal can be searched for it.
constexpr std::string_view secret = "Zq9Sekret";

// Whether libpq, reading the text as a connection setting, finds a password in it.
bool libpqFindsAPassword(const std::string& text, bool expandDbname) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    PQfreemem(error);
    if (!options) return false;
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword && !found; ++o) {
        if (!o->val) continue;
        const std::string_view keyword = o->keyword;
        found = keyword == "password" || keyword == "sslpassword" ||
                (expandDbname && keyword == "dbname" && libpqFindsAPassword(o->val, false));
    }
    PQconninfoFree(options);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string setting;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) break; // the setting is one line of an INI file: a C string for libpq
        if (data[i] == 1)
            setting += secret;
        else
            setting += static_cast<char>(data[i]);
    }
    try {
        CheckConnectionSetting(setting);
    } catch (const HistoryError& e) {
        check(std::string_view(e.what()).find(secret) == std::string_view::npos);
        return 0;
    }
    check(!libpqFindsAPassword(setting, true));
    return 0;
}
