#include "FleetRules.h"

#include <cmath>

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Leading digits, and with `fraction` a separator and further digits: the number in units of
// 10^-fraction, the digits past that cut off.
std::optional<std::int64_t> leadingNumber(std::string_view text, int fraction) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::int64_t whole = 0;
    const std::size_t start = i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > 1'000'000'000) return std::nullopt;
    }
    if (i == start) return std::nullopt;
    std::int64_t value = whole;
    int taken = 0;
    if (fraction > 0 && i < text.size() && (text[i] == '.' || text[i] == ',')) {
        for (++i; i < text.size() && isDigit(text[i]) && taken < fraction; ++i, ++taken)
            value = value * 10 + (text[i] - '0');
    }
    for (; taken < fraction; ++taken)
        value *= 10;
    return value;
}
} // namespace

std::optional<double> CoordinateOfText(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const char hemisphere = text.back();
    double sign = 1;
    if (hemisphere == 'S' || hemisphere == 'W')
        sign = -1;
    else if (hemisphere != 'N' && hemisphere != 'E')
        return std::nullopt;
    text.remove_suffix(1);
    const auto value = leadingNumber(text, 7);
    if (!value) return std::nullopt;
    return sign * double(*value) / 1e7;
}

std::optional<GeoPosition> PositionOf(const VehicleRow& row) {
    if (row.SZEROKOSC.empty() || row.DLUGOSC.empty()) return std::nullopt;
    const char latLetter = row.SZEROKOSC.back();
    const char lonLetter = row.DLUGOSC.back();
    if ((latLetter != 'N' && latLetter != 'S') || (lonLetter != 'E' && lonLetter != 'W')) return std::nullopt;
    const auto lat = CoordinateOfText(row.SZEROKOSC);
    const auto lon = CoordinateOfText(row.DLUGOSC);
    if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) return std::nullopt;
    if (*lat == 0 && *lon == 0) return std::nullopt;
    return GeoPosition{*lat, *lon};
}

std::optional<std::int64_t> SpeedHundredths(std::string_view text) {
    return leadingNumber(text, 2);
}

std::optional<std::int64_t> SpeedLimitKmh(std::string_view text) {
    return leadingNumber(text, 0);
}

bool IsTooFast(const VehicleRow& row) {
    const auto limit = SpeedLimitKmh(row.VGRANICZNA);
    const auto speed = SpeedHundredths(row.PREDKOSC);
    return limit && *limit > 0 && speed && *speed > *limit * 100;
}

std::optional<DateTime> OpisTime(std::string_view t) {
    // yyyy.mm.dd-hh:mm
    if (t.size() != 16 || t[4] != '.' || t[7] != '.' || t[10] != '-' || t[13] != ':') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t width) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (!isDigit(t[i])) return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
              minute = number(14, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0) return std::nullopt;
    return DateTime::tryFromParts(year, month, day, hour, minute);
}

std::optional<DateTime> LastReport(const VehicleRow& row) {
    if (row.received) return row.received;
    return OpisTime(row.OPIS);
}

bool IsSilent(const VehicleRow& row, const DateTime& now, int minutes) {
    const auto last = LastReport(row);
    if (!last) return true;
    return now.secondsSinceEpoch() - last->secondsSinceEpoch() > std::int64_t(minutes) * 60;
}

bool NotReportedForDays(const VehicleRow& row, const DateTime& now, int days) {
    std::optional<DateTime> last = row.received;
    if (!last) {
        last = OpisTime(row.OPIS);
        if (last && *last > now.addDays(1)) last.reset();
    }
    return !last || now.secondsSinceEpoch() - last->secondsSinceEpoch() > std::int64_t(days) * 86400;
}

VehicleState StateOf(const VehicleRow& row, const DateTime& now, int silentMinutes) {
    if (IsSilent(row, now, silentMinutes)) return VehicleState::Silent;
    return row.GRUPA() == "Jazda" ? VehicleState::Moving : VehicleState::Stopped;
}

const char* StateWord(VehicleState state) {
    switch (state) {
    case VehicleState::Moving:
        return "jazda";
    case VehicleState::Stopped:
        return "postój";
    case VehicleState::Silent:
        return "bez raportu";
    }
    return "";
}
