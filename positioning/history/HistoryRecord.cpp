#include "HistoryRecord.h"

#include "Cp1250.h"

#include <charconv>
#include <cstdio>

namespace {
// A number at the start of text: digits, and at most one '.' or ',' followed by digits.
std::optional<double> leadingNumber(std::string_view text, std::size_t* used = nullptr) {
    const auto isDigit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t pos = 0;
    while (isDigit(pos))
        ++pos;
    if (pos == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',') && isDigit(pos + 1)) {
        pos += 2;
        while (isDigit(pos))
            ++pos;
    }
    std::string number(text.substr(0, pos));
    for (char& c : number)
        if (c == ',') c = '.';
    double value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc())
        return std::nullopt;
    if (used) *used = pos;
    return value;
}

std::optional<int> leadingWhole(std::string_view text) {
    std::size_t used = 0;
    const auto value = leadingNumber(text, &used);
    if (!value || text.substr(0, used).find_first_of(".,") != std::string_view::npos || *value > 2e9)
        return std::nullopt;
    return static_cast<int>(*value);
}

// "19.2057500E", "52.2057500S": the degrees signed by their hemisphere letter. The converter's "0"
// for a coordinate it could not read has no letter and gives nothing.
std::optional<double> coordinate(std::string_view text, char positive, char negative) {
    if (text.size() < 2) return std::nullopt;
    const char hemisphere = text.back();
    if (hemisphere != positive && hemisphere != negative) return std::nullopt;
    std::size_t used = 0;
    const auto value = leadingNumber(text, &used);
    if (!value || used != text.size() - 1) return std::nullopt;
    return hemisphere == negative ? -*value : *value;
}

// "yyyy.mm.dd-hh:mm"
std::optional<DateTime> deviceTime(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    char tail = 0;
    if (text.size() != 16 ||
        std::sscanf(text.c_str(), "%4d.%2d.%2d-%2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5)
        return std::nullopt;
    return DateTime::tryFromParts(y, mo, d, h, mi);
}

std::optional<bool> onOff(std::string_view text, std::string_view on, std::string_view off) {
    if (text == on) return true;
    if (text == off) return false;
    return std::nullopt;
}
} // namespace

HistoryRecord RecordFromRow(const aktualne::VehicleRow& row, Instant received) {
    HistoryRecord r;
    r.vehicle = Utf8FromCp1250(row.NAZWA);
    r.received = received;
    r.deviceTime = deviceTime(row.OPIS);
    r.latitude = coordinate(row.SZEROKOSC, 'N', 'S');
    r.longitude = coordinate(row.DLUGOSC, 'E', 'W');
    if (!r.latitude || !r.longitude) r.latitude = r.longitude = std::nullopt;
    r.speedKmh = leadingNumber(row.PREDKOSC);
    r.speedLimitKmh = leadingWhole(row.VGRANICZNA);
    r.driver = Utf8FromCp1250(row.KIEROWCA);
    r.gpsFix = onOff(row.GPS, "OK", "BRAK");
    r.engineOn = onOff(row.SILNIK, "ZA\xA3", "WY\xA3");
    r.fuel = Utf8FromCp1250(row.PALIWO);
    r.distanceM = leadingWhole(row.PUNKTY);
    return r;
}
