#include "DialString.h"

namespace dialing {

std::optional<std::string> DialString(std::string_view telephone) {
    std::string dial;
    bool digit = false;
    for (const char c : telephone) {
        if (c >= '0' && c <= '9') {
            dial += c;
            digit = true;
        } else if (c == '+') {
            if (!dial.empty()) return std::nullopt;
            dial += c;
        } else if (c == ',') {
            dial += c;
        } else if (c == 'W' || c == 'P' || c == 'T' || c == 'w' || c == 'p' || c == 't') {
            dial += static_cast<char>(c & ~0x20);
        } else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '.') {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    return dial;
}

} // namespace dialing
