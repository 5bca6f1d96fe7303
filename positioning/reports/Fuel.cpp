/*
 * Reads the whole number after the first dash of a fuel text, accepting it only from 0 to 100 and
 * followed by exactly " %".
 */
#include "Fuel.h"

#include <charconv>

std::optional<double> FuelPercent(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    text.remove_prefix(dash + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    // "Sonda--5 %" reads as -5 and is refused.
    if (rest != " %" || value < 0 || value > 100) return std::nullopt;
    return value;
}
