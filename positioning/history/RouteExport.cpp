#include "RouteExport.h"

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

std::string csvField(const std::string& value) {
    if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string flagText(const std::optional<bool>& v, const char* on, const char* off) {
    return v ? (*v ? on : off) : "";
}

std::string description(const HistoryPoint& p) {
    std::string d;
    const auto add = [&](const std::string& part) {
        if (!d.empty()) d += "; ";
        d += part;
    };
    if (p.speedKmh) add("prędkość " + DecimalText(*p.speedKmh, 2, ',') + " km/h");
    if (p.speedLimitKmh) add("ograniczenie " + std::to_string(*p.speedLimitKmh) + " km/h");
    if (!p.driver.empty()) add("kierowca " + p.driver);
    if (p.engineOn) add(std::string("silnik ") + (*p.engineOn ? "ZAŁ" : "WYŁ"));
    if (!p.fuel.empty()) add("paliwo " + p.fuel);
    if (p.distanceM) add("dystans " + std::to_string(*p.distanceM) + " m");
    if (p.deviceTime) add("czas urządzenia " + p.deviceTime->isoDateTime());
    if (!p.server.empty()) add("serwer " + p.server);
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

std::string RouteGpx(std::string_view vehicle, const std::vector<HistoryPoint>& points) {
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
        if (const std::string d = description(p); !d.empty())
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

std::string RouteCsv(const std::vector<HistoryPoint>& points) {
    std::string out = "Pojazd;Odebrano;Czas urządzenia;Szerokość;Długość;Prędkość km/h;Ograniczenie km/h;"
                      "Kierowca;GPS;Silnik;Paliwo;Dystans m;Serwer\r\n";
    for (const HistoryPoint& p : points) {
        const std::string fields[] = {
            csvField(p.vehicle),
            LocalFromInstant(p.received).isoDate() + " " + LocalFromInstant(p.received).isoTime(),
            p.deviceTime ? p.deviceTime->isoDate() + " " + p.deviceTime->isoTime().substr(0, 5) : "",
            p.latitude ? DecimalText(*p.latitude, 7, ',') : "",
            p.longitude ? DecimalText(*p.longitude, 7, ',') : "",
            p.speedKmh ? DecimalText(*p.speedKmh, 2, ',') : "",
            p.speedLimitKmh ? std::to_string(*p.speedLimitKmh) : "",
            csvField(p.driver),
            flagText(p.gpsFix, "OK", "BRAK"),
            flagText(p.engineOn, "ZAŁ", "WYŁ"),
            csvField(p.fuel),
            p.distanceM ? std::to_string(*p.distanceM) : "",
            csvField(p.server),
        };
        for (std::size_t i = 0; i < std::size(fields); ++i)
            out += (i ? ";" : "") + fields[i];
        out += "\r\n";
    }
    return out;
}
