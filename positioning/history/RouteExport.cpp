#include "RouteExport.h"

#include "CsvWriter.h"

#include <QString>

#include <array>
#include <charconv>
#include <cmath>

namespace {
namespace route_export {

// UTF-8 made valid and fit for XML 1.0: bad sequences become U+FFFD, control characters other than
// tab and line ends are left out, and markup characters are escaped.
std::string xmlText(std::string_view text) {
    const std::string valid =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
        }
    }
    // U+FFFE and U+FFFF are not XML characters either.
    for (const std::string_view bad : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"})
        for (std::size_t pos; (pos = out.find(bad)) != std::string::npos;)
            out.replace(pos, bad.size(), "\xEF\xBF\xBD");
    return out;
}

std::string flagText(const std::optional<bool>& v, const char* on, const char* off) {
    return v ? (*v ? on : off) : "";
}

std::string description(const HistoryPoint& p, const RouteExportOptions& options) {
    std::string d;
    const auto add = [&](const std::string& part) {
        if (!d.empty()) d += "; ";
        d += part;
    };
    if (p.speedKmh) add("prędkość " + DecimalText(*p.speedKmh, 2, ',') + " km/h");
    if (p.speedLimitKmh) add("ograniczenie " + std::to_string(*p.speedLimitKmh) + " km/h");
    if (!p.driver.empty()) add("kierowca " + p.driver);
    if (p.engineOn) add(std::string("silnik ") + (*p.engineOn ? "ZAŁ" : "WYŁ"));
    if (const auto fuel = FuelPercent(p.fuel)) add("paliwo " + std::to_string(*fuel) + " %");
    if (p.distanceM) add("dystans " + std::to_string(*p.distanceM) + " m");
    if (p.deviceTime) add("czas urządzenia " + p.deviceTime->isoDateTime());
    if (options.server && !p.server.empty()) add("serwer " + p.server);
    return d;
}

} // namespace route_export
} // namespace

using namespace route_export;

std::string DecimalText(double value, int decimals, char separator) {
    std::array<char, 64> buf{};
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    std::string text(buf.data(), result.ptr);
    if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = separator;
    return text;
}

std::optional<int> FuelPercent(std::string_view fuel) {
    // The level stands after the sensor's dash, followed by " %".
    const std::size_t dash = fuel.find('-');
    if (dash == std::string_view::npos || !fuel.ends_with(" %")) return std::nullopt;
    const std::string_view digits = fuel.substr(dash + 1, fuel.size() - dash - 3);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0 ||
        value > 100)
        return std::nullopt;
    return value;
}

std::string RouteGpx(std::string_view vehicle, const std::vector<HistoryPoint>& points,
                     const RouteExportOptions& options) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"Beaconhall\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd "
        "http://www.garmin.com/xmlschemas/TrackPointExtension/v2 "
        "http://www.garmin.com/xmlschemas/TrackPointExtensionv2.xsd\">\n"
        "  <trk>\n    <name>" +
        xmlText(vehicle) + "</name>\n    <trkseg>\n";
    for (const HistoryPoint& p : points) {
        if (!p.latitude || !p.longitude) continue;
        out += "      <trkpt lat=\"" + DecimalText(*p.latitude, 7, '.') + "\" lon=\"" +
               DecimalText(*p.longitude, 7, '.') + "\">\n";
        out += "        <time>" + UtcText(p.received) + "</time>\n";
        if (const std::string d = description(p, options); !d.empty())
            out += "        <desc>" + xmlText(d) + "</desc>\n";
        if (p.gpsFix == false) out += "        <fix>none</fix>\n";
        if (p.speedKmh)
            out += "        <extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>" +
                   DecimalText(*p.speedKmh / 3.6, 3, '.') +
                   "</gpxtpx:speed></gpxtpx:TrackPointExtension></extensions>\n";
        out += "      </trkpt>\n";
    }
    out += "    </trkseg>\n  </trk>\n</gpx>\n";
    return out;
}

std::string RouteCsv(const std::vector<HistoryPoint>& points, const RouteExportOptions& options) {
    csv::Writer csv;
    std::vector<std::string> header = {"Pojazd",  "Odebrano",      "Czas urządzenia",   "Szerokość",
                                       "Długość", "Prędkość km/h", "Ograniczenie km/h", "Kierowca",
                                       "GPS",     "Silnik",        "Paliwo %",          "Dystans m"};
    if (options.server) header.push_back("Serwer");
    csv.row(header);
    for (const HistoryPoint& p : points) {
        const auto fuel = FuelPercent(p.fuel);
        std::vector<std::string> fields = {
            p.vehicle,
            LocalFromInstant(p.received).isoDate() + " " + LocalFromInstant(p.received).isoTime(),
            p.deviceTime ? p.deviceTime->isoDate() + " " + p.deviceTime->isoTime().substr(0, 5) : "",
            p.latitude ? DecimalText(*p.latitude, 7, ',') : "",
            p.longitude ? DecimalText(*p.longitude, 7, ',') : "",
            p.speedKmh ? DecimalText(*p.speedKmh, 2, ',') : "",
            p.speedLimitKmh ? std::to_string(*p.speedLimitKmh) : "",
            p.driver,
            flagText(p.gpsFix, "OK", "BRAK"),
            flagText(p.engineOn, "ZAŁ", "WYŁ"),
            fuel ? std::to_string(*fuel) : "",
            p.distanceM ? std::to_string(*p.distanceM) : "",
        };
        if (options.server) fields.push_back(p.server);
        csv.row(fields);
    }
    return csv.text();
}
