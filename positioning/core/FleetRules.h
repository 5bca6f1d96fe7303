#pragma once

#include "VehicleTable.h"

#include <cstdint>
#include <optional>
#include <string_view>

// What the dispatcher's views read from a row: where the vehicle is, when it last reported, whether
// it went silent and whether it is too fast. The texts are the ones the frame's numbers were written
// as, so the numbers read back from them are the decoded ones.

struct GeoPosition {
    double latitude = 0;  // north positive
    double longitude = 0; // east positive
};

// "52.2057500N", "19.2057500E", "3.5000000S"... with '.' or ',' as the decimal separator. Nothing for
// "0" (a coordinate the frame could not give) or a text without its hemisphere letter.
std::optional<double> CoordinateOfText(std::string_view text);
// Both coordinates of the row; nothing when either is missing or out of range, and nothing for
// 0°,0°, which a device without a fix sends and no vehicle of ours stands at.
std::optional<GeoPosition> PositionOf(const VehicleRow& row);

// The speed text ("45.67 Km/h") in hundredths of a km/h, the limit text ("90 Km/h") in km/h.
// Any number of digits a file may hold: wide enough that a limit times 100 cannot overflow.
std::optional<std::int64_t> SpeedHundredths(std::string_view text);
std::optional<std::int64_t> SpeedLimitKmh(std::string_view text);
// Speed above its limit; a limit of 0 (or none) is no limit.
bool IsTooFast(const VehicleRow& row);

// OPIS ("yyyy.mm.dd-hh:mm") as a moment; nothing when it is not such a text.
std::optional<DateTime> OpisTime(std::string_view text);
// The server's clock at the row's last frame; for a row loaded at start that has not reported since,
// its own report time.
std::optional<DateTime> LastReport(const VehicleRow& row);
// Nothing heard for more than `minutes` (a row that never says when counts as silent).
bool IsSilent(const VehicleRow& row, const DateTime& now, int minutes);

// Not heard from for more than `days` whole days, for the operator's removal of old rows. A row
// that never says when counts as not heard from, and so does one whose only time is its device's,
// written more than a day after now: a device's clock (or a stranger's frame) set years ahead
// would keep its row for ever.
bool NotReportedForDays(const VehicleRow& row, const DateTime& now, int days);

enum class VehicleState { Moving, Stopped, Silent };
// Silent first; otherwise "Jazda" or "Postój" as GRUPA says.
VehicleState StateOf(const VehicleRow& row, const DateTime& now, int silentMinutes);
// The state in a word as the views show it: "jazda", "postój", "bez raportu" (UTF-8).
const char* StateWord(VehicleState state);
