#include "DeviceOptions.h"

#include "RoutePlan.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// from_chars stops at the first character that doesn't fit, so the check of ptr against the end is
// what rejects "12a". It takes a leading '-', but neither '+' nor spaces, and a number too large
// for int comes back as an error in ec.
bool toInt(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Numbers separated by ',' or ':'; empty items are skipped.
bool toList(const std::string& text, std::vector<int>& out) {
    std::string one;
    // The loop runs one step past the last character, so that the end of the text closes the last
    // item just as a separator does. "1,2:3" gives 1, 2 and 3, and "1,,2" gives 1 and 2.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != ':') {
            one += text[i];
            continue;
        }
        if (one.empty()) continue;
        int n = 0;
        // Numbers before the bad item are already in `out` by now, so callers pass a local vector
        // and drop it on failure.
        if (!toInt(one, n)) return false;
        out.push_back(n);
        one.clear();
    }
    return true;
}

// Works as toInt does and ignores the locale, so the decimal sign is '.' everywhere. That leaves
// ',' free to separate the two halves of a place.
bool toDouble(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// "LAT,LON" in degrees, south and west negative.
bool toPlace(const std::string& text, double& lat, double& lon) {
    const auto comma = text.find(',');
    return comma != std::string::npos && toDouble(text.substr(0, comma), lat) &&
           toDouble(text.substr(comma + 1), lon) && lat >= -85 && lat <= 85 && lon >= -180 && lon <= 180;
}

// Two hex digits make one byte, so "3B01" becomes the bytes 0x3B and 0x01, and an odd number of
// digits is refused.
bool toBytes(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // Both digits must be used up. In "0x" the parse ends after the '0', ptr falls short of
        // the pair's end and the text is refused.
        if (ec != std::errc() || ptr != hex.data() + i + 2) return false;
        out += static_cast<char>(value);
    }
    return true;
}

// An option either takes a value (set, false for a bad one) or is a flag.
struct Option {
    // Exactly one of `set` and `flag` is non-null in each row. SetDeviceOption relies on this: it
    // calls `set` without a check once `flag` is null.
    const char* name;
    bool (*set)(DeviceOptions&, const std::string&);
    void (*flag)(DeviceOptions&);
};

// Negative numbers pass, because a negative vanishAfterFrame means never. A setting that can't be
// negative adds its own check in the table, as "every" does.
bool setMs(std::chrono::milliseconds& field, const std::string& v) {
    int n = 0;
    if (!toInt(v, n)) return false;
    field = std::chrono::milliseconds(n);
    return true;
}

// Adds to the set instead of replacing it, so the option can be repeated: "1,2" and then "2:5"
// leave 1, 2 and 5. A text of separators alone has no page in it and is refused.
bool addPages(std::set<int>& field, const std::string& v) {
    std::vector<int> pages;
    if (!toList(v, pages) || pages.empty()) return false;
    field.insert(pages.begin(), pages.end());
    return true;
}

// Returns true so that a table row can hand the result straight on; "host" adds its own test for
// an empty text.
bool setText(std::string& field, const std::string& v) {
    field = v;
    return true;
}

using O = DeviceOptions;
using S = const std::string;

const Option options[] = {
    {"host", [](O& o, S& v) { return setText(o.host, v) && !v.empty(); }, nullptr},
    {"from",
     [](O& o, S& v) {
         asio::error_code ec;
         asio::ip::make_address(v, ec);
         return !ec && setText(o.from, v);
     },
     nullptr},
    {"port",
     [](O& o, S& v) {
         int n = 0;
         if (!toInt(v, n) || n < 0 || n > 65535) return false;
         o.port = static_cast<std::uint16_t>(n);
         return true;
     },
     nullptr},
    {"fleet", [](O& o, S& v) { return toInt(v, o.fleet); }, nullptr},
    {"prefix", [](O& o, S& v) { return setText(o.prefix, v); }, nullptr},
    {"registration", [](O& o, S& v) { return setText(o.registration, v); }, nullptr},
    {"connections", [](O& o, S& v) { return toInt(v, o.connections); }, nullptr},
    {"concurrency", [](O& o, S& v) { return toInt(v, o.concurrency); }, nullptr},
    {"device-number", [](O& o, S& v) { return toBytes(v, o.deviceNumber); }, nullptr},
    {"speed", [](O& o, S& v) { return toInt(v, o.speedHundredths); }, nullptr},
    {"engine",
     [](O& o, S& v) {
         o.engine = v == "on";
         return v == "on" || v == "off";
     },
     nullptr},
    {"gps",
     [](O& o, S& v) {
         if (v.size() != 1) return false;
         o.gps = v[0];
         return true;
     },
     nullptr},
    {"date",
     [](O& o, S& v) {
         o.currentTime = false;
         return std::sscanf(v.c_str(), "%d-%d-%d-%d-%d", &o.year, &o.month, &o.day, &o.hour, &o.minute) == 5;
     },
     nullptr},
    {"position", [](O& o, S& v) { return toPlace(v, o.latitude, o.longitude); }, nullptr},
    {"speed-limit",
     [](O& o, S& v) { return toInt(v, o.speedLimit) && o.speedLimit >= 0 && o.speedLimit <= 9999; }, nullptr},
    {"centre",
     [](O& o, S& v) {
         o.moving = true;
         return toPlace(v, o.centreLatitude, o.centreLongitude);
     },
     nullptr},
    {"area", [](O& o, S& v) { return toDouble(v, o.areaKm) && o.areaKm > 0 && o.areaKm <= 1000; }, nullptr},
    {"reports", [](O& o, S& v) { return toInt(v, o.reports) && o.reports >= 0; }, nullptr},
    {"every", [](O& o, S& v) { return setMs(o.every, v) && o.every.count() >= 0; }, nullptr},
    {"fall-silent", [](O& o, S& v) { return toInt(v, o.fallSilent) && o.fallSilent >= 0; }, nullptr},
    {"silent-after", [](O& o, S& v) { return toInt(v, o.silentAfter) && o.silentAfter >= 0; }, nullptr},
    {"seed",
     [](O& o, S& v) {
         int n = 0;
         if (!toInt(v, n)) return false;
         o.seed = static_cast<std::uint32_t>(n);
         return true;
     },
     nullptr},
    {"fuel",
     [](O& o, S& v) {
         std::vector<int> two;
         if (!toList(v, two) || two.size() != 2) return false;
         o.fuelType = two[0];
         o.fuelValue = two[1];
         return true;
     },
     nullptr},
    {"driver", [](O& o, S& v) { return setText(o.driver, v); }, nullptr},
    {"distance", [](O& o, S& v) { return toInt(v, o.distance) && o.distance >= 0 && o.distance <= 9999; },
     nullptr},
    {"route",
     [](O& o, S& v) {
         std::ifstream in(v, std::ios::binary);
         std::ostringstream text;
         text << in.rdbuf();
         o.route = text.str();
         std::string error;
         RoutePlan::Parse(o.route, error);
         if (!error.empty()) std::fprintf(stderr, "devicesim: %s: %s\n", v.c_str(), error.c_str());
         return in.good() && error.empty();
     },
     nullptr},
    {"route-every", [](O& o, S& v) { return toDouble(v, o.routeEvery) && o.routeEvery > 0; }, nullptr},
    {"time-scale", [](O& o, S& v) { return toDouble(v, o.timeScale) && o.timeScale > 0; }, nullptr},
    {"wrong-length", nullptr, [](O& o) { o.wrongLength = true; }},
    {"no-frame", nullptr, [](O& o) { o.sendFrame = false; }},
    {"pages", [](O& o, S& v) { return toInt(v, o.pages); }, nullptr},
    {"last-page", [](O& o, S& v) { return toInt(v, o.lastPage); }, nullptr},
    {"end-markers", [](O& o, S& v) { return toInt(v, o.endMarkers); }, nullptr},
    {"mismatched-markers", nullptr, [](O& o) { o.mismatchedMarkers = true; }},
    {"bad-page", [](O& o, S& v) { return addPages(o.badPages, v); }, nullptr},
    {"missing-page", [](O& o, S& v) { return addPages(o.missingPages, v); }, nullptr},
    {"bad-copies", [](O& o, S& v) { return toInt(v, o.badCopies); }, nullptr},
    {"pairs-in-data", nullptr, [](O& o) { o.pairsInData = true; }},
    {"bad-repeats", [](O& o, S& v) { return toInt(v, o.badRepeats); }, nullptr},
    {"ignore-repeats", nullptr, [](O& o) { o.answerRepeats = false; }},
    {"hang-up-on-repeat", nullptr, [](O& o) { o.hangUpOnRepeat = true; }},
    {"close-after-markers", nullptr, [](O& o) { o.closeAfterMarkers = true; }},
    {"no-download", nullptr, [](O& o) { o.answerDownload = false; }},
    {"no-confirm", nullptr, [](O& o) { o.confirmDelete = false; }},
    {"stay-after-confirm", nullptr, [](O& o) { o.stayAfterConfirm = true; }},
    {"silent", nullptr,
     [](O& o) { o.sendFrame = o.answerDownload = o.answerRepeats = o.confirmDelete = false; }},
    {"slow", [](O& o, S& v) { return setMs(o.slow, v); }, nullptr},
    {"vanish-after-frame", [](O& o, S& v) { return setMs(o.vanishAfterFrame, v); }, nullptr},
    {"limit", [](O& o, S& v) { return setMs(o.limit, v); }, nullptr},
    {"quiet", nullptr, [](O& o) { o.quiet = true; }},
};

// The returned pointer leads into the constant table, so it stays valid for the whole run. An
// empty or unknown name gives null.
const Option* find(const std::string& name) {
    auto it =
        std::find_if(std::begin(options), std::end(options), [&](const Option& o) { return name == o.name; });
    return it == std::end(options) ? nullptr : it;
}

} // namespace

bool DeviceOptionTakesValue(const std::string& name) {
    const Option* o = find(name);
    return o && o->set;
}

std::string SetDeviceOption(DeviceOptions& options, const std::string& name, const std::string& value) {
    const Option* o = find(name);
    if (!o) return "unknown option " + name;
    if (o->flag) {
        // Refused before the flag function runs, so the options stay as they were.
        if (!value.empty()) return name + " takes no value";
        o->flag(options);
    } else if (!o->set(options, value)) {
        return "bad value for " + name + ": " + value;
    }
    return {};
}

std::string DeviceRegistration(const DeviceOptions& options, int index) {
    // Connections beyond the fleet's size start again at its first vehicle: with a fleet of 3,
    // index 7 plays vehicle 1, "SIM1" by default. The max keeps a fleet of 0 from dividing by
    // zero.
    const int vehicle = index % std::max(1, options.fleet);
    return options.fleet <= 1 && !options.registration.empty() ? options.registration
                                                               : options.prefix + std::to_string(vehicle);
}
