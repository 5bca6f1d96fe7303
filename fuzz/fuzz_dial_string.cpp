// The dial string of a telephone number, the one rule of Ringwarden's vehicle dialog and the reader.
#include "DialString.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool dropped(char c) {
    return c == ' ' || c == '-' || c == '(' || c == ')' || c == '.';
}

bool dialled(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == 'W' || c == 'P' || c == 'T';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view number(reinterpret_cast<const char*>(data), size);
    const auto dial = dialing::DialString(number);

    // What it should be: the number without the dropped characters, w p t in capitals.
    std::string kept;
    bool refused = false;
    for (const char c : number) {
        if (dropped(c)) continue;
        const char up = (c == 'w' || c == 'p' || c == 't') ? static_cast<char>(c - 'a' + 'A') : c;
        if (!dialled(up)) refused = true;
        kept += up;
    }
    const bool digit = kept.find_first_of("0123456789") != std::string::npos;
    const auto plus = kept.find('+');
    if (plus != std::string::npos && (plus != 0 || kept.find('+', 1) != std::string::npos)) refused = true;
    if (!digit) refused = true;
    check(dial.has_value() == !refused);
    if (!dial) return 0;
    check(*dial == kept);
    // No service code, no modem command: only what a dial string holds.
    check(dial->find_first_of("*#;") == std::string::npos);
    check(dialing::DialString(*dial) == dial);
    return 0;
}
