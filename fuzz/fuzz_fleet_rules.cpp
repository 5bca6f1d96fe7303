// The texts of a row as the dispatcher's views read them (position, speed, limit, report time), from
// Aktualne.txt or a frame: lines of the input are SZEROKOSC, DLUGOSC, PREDKOSC, VGRANICZNA and OPIS.
#include "FleetRules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string* fields[5];
    VehicleRow row;
    fields[0] = &row.SZEROKOSC;
    fields[1] = &row.DLUGOSC;
    fields[2] = &row.PREDKOSC;
    fields[3] = &row.VGRANICZNA;
    fields[4] = &row.OPIS;
    for (std::string* field : fields) {
        const std::size_t end = input.find('\n');
        *field = std::string(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    row.NAZWA = "WX1";

    if (const auto p = PositionOf(row)) {
        check(std::isfinite(p->latitude) && std::isfinite(p->longitude));
        check(std::abs(p->latitude) <= 90 && std::abs(p->longitude) <= 180);
        check(p->latitude != 0 || p->longitude != 0);
    }
    if (IsTooFast(row)) {
        const auto speed = SpeedHundredths(row.PREDKOSC);
        const auto limit = SpeedLimitKmh(row.VGRANICZNA);
        check(speed && limit && *limit > 0 && *speed > *limit * 100);
    }
    // OPIS read back is the text written from it.
    if (const auto t = OpisTime(row.OPIS)) check(t->opisText() == row.OPIS);
    const DateTime now = DateTime::fromParts(2024, 5, 24, 10, 30, 0);
    // Silent for a limit means silent for every shorter one.
    if (IsSilent(row, now, 60)) check(IsSilent(row, now, 1));
    check((StateOf(row, now, 60) == VehicleState::Silent) == IsSilent(row, now, 60));
    return 0;
}
