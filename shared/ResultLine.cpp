/*
 * Writes the reader's result lines and finds one again by its launch counter. The search cuts the
 * text into lines, compares what stands before the first '=' with the counter, and hands the rest
 * to splitResult for the vehicle and code.
 */
#include "ResultLine.h"

#include <charconv>

namespace {

std::optional<int> wholeNumber(std::string_view text) {
    // from_chars takes a minus sign but no plus, so a leading plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the text: "12x" stops early and gives nullopt, as does a value too
    // large for int.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

ResultLine splitResult(std::string_view rest) {
    // "AB_12" TAB "-8" gives vehicle "AB_12" and code -8; without a tab, "AB_12" gives "AB" and
    // 12.
    auto cut = rest.rfind('\t');
    if (cut == std::string_view::npos) cut = rest.find('_');
    if (cut == std::string_view::npos) return {std::string(rest), std::nullopt};
    return {std::string(rest.substr(0, cut)), wholeNumber(rest.substr(cut + 1))};
}

} // namespace

std::string ResultLineText(std::string_view counter, std::string_view vehicle, int code) {
    std::string line;
    line.append(counter).append("=").append(vehicle).append("\t").append(std::to_string(code)).append("\r\n");
    return line;
}

std::optional<ResultLine> FindResultLine(std::string_view text, int counter) {
    const std::string key = std::to_string(counter);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const auto eq = line.find('=');
        // The whole key is compared, so counter 7 does not match a line starting "17=".
        if (eq != std::string_view::npos && line.substr(0, eq) == key)
            return splitResult(line.substr(eq + 1));
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return std::nullopt;
}
