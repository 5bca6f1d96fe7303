/*
 * Turns NUMBER=KIND texts into a table of telephone numbers and finds the setting for a dialled
 * one. The kinds table serves both directions: Add looks up a kind by its name there, and
 * ResultText takes the modem's answer from the same row. The program adds all numbers before it
 * starts the modem threads, which then share the plan through For without a lock.
 */
#include "NumberPlan.h"

#include <charconv>
#include <vector>

namespace {
// A new CallKind needs a row in kinds: without one Add cannot name it and ResultText falls back to
// ERROR.
struct KindName {
    const char* name;
    CallKind kind;
    const char* result;
};

const KindName kinds[] = {
    {"device", CallKind::Device, "CONNECT 9600"},         {"busy", CallKind::Busy, "BUSY"},
    {"no-carrier", CallKind::NoCarrier, "NO CARRIER"},    {"no-answer", CallKind::NoAnswer, "NO ANSWER"},
    {"no-dialtone", CallKind::NoDialtone, "NO DIALTONE"}, {"error", CallKind::Error, "ERROR"},
};

// Options of a whole fleet over TCP mean nothing to one call.
const char* const notForACall[] = {"host", "port", "fleet", "connections", "concurrency", "quiet"};

// Empty parts are kept, and an empty text gives one empty part, so the caller may use parts[0]
// without a check.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == by) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}
} // namespace

std::string NumberPlan::Add(const std::string& text) {
    // Only the first '=' parts the number from the rest; later ones belong to options.
    // "123=device,pages=8" gives number "123" and parts "device" and "pages=8".
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return "expected NUMBER=KIND[,option...]: " + text;
    const std::string number = text.substr(0, eq);
    const std::vector<std::string> parts = split(text.substr(eq + 1), ',');
    NumberSetting setting;
    const KindName* kind = nullptr;
    for (const KindName& k : kinds)
        if (parts[0] == k.name) kind = &k;
    if (!kind)
        return "unknown kind " + parts[0] + " (device, busy, no-carrier, no-answer, no-dialtone, error)";
    setting.kind = kind->kind;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (setting.kind != CallKind::Device) return "options belong to a device number: " + text;
        const auto oeq = parts[i].find('=');
        // Without '=' oeq is npos, so the whole part is the name and the value stays empty.
        const std::string name = parts[i].substr(0, oeq);
        const std::string value = oeq == std::string::npos ? std::string() : parts[i].substr(oeq + 1);
        for (const char* tcpOnly : notForACall)
            if (name == tcpOnly) return name + " is no option of a call";
        if (name == "drop-after") {
            const char* end = value.data() + value.size();
            auto [ptr, ec] = std::from_chars(value.data(), end, setting.dropAfter);
            // The whole value must be a number: "20x" stops before the end and is refused, as are
            // an empty, negative or too large one.
            if (ec != std::errc() || ptr != end || value.empty() || setting.dropAfter < 0)
                return "bad value for drop-after: " + value;
            continue;
        }
        const std::string error = SetDeviceOption(setting.device, name, value);
        if (!error.empty()) return error;
    }
    // Reached only when every option was accepted, so a bad text leaves the plan unchanged. Adding
    // a number again replaces its setting.
    m_numbers[number] = setting;
    return {};
}

const NumberSetting& NumberPlan::For(const std::string& number) const {
    // The match is on the exact text. The reference returned points into the plan, which must
    // outlive its use.
    auto it = m_numbers.find(number);
    if (it == m_numbers.end()) it = m_numbers.find("*");
    return it == m_numbers.end() ? m_device : it->second;
}

const char* ResultText(CallKind kind) {
    for (const KindName& k : kinds)
        if (k.kind == kind) return k.result;
    return "ERROR";
}
