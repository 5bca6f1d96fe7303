// The tile address made from the `[Mapa] Kafelki` template of serwer.ini: the first 12 bytes are the
// tile's zoom, column and row (32-bit, little-endian), the rest the template as the file holds it
// (Windows-1250). The address must be what one pass over the template gives, each placeholder
// replaced by its number and {s} by a, b or c; no placeholder stays.
#include "Cp1250.h"
#include "WebMercator.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::int32_t int32At(const std::uint8_t* data) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | data[i];
    std::int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Written apart from the code under test, from what the template means.
QString expanded(const QString& tmpl, mercator::TileId t) {
    const std::int64_t spread = ((std::int64_t(t.x) + t.y) % 3 + 3) % 3;
    QString out;
    for (qsizetype i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == u'{' && i + 2 < tmpl.size() && tmpl[i + 2] == u'}') {
            const QChar c = tmpl[i + 1];
            if (c == u'z' || c == u'x' || c == u'y' || c == u's') {
                out += c == u'z'   ? QString::number(t.z)
                       : c == u'x' ? QString::number(t.x)
                       : c == u'y' ? QString::number(t.y)
                                   : QString(QChar(char16_t(u'a' + spread)));
                i += 2;
                continue;
            }
        }
        out += tmpl[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    const mercator::TileId tile{int32At(data), int32At(data + 4), int32At(data + 8)};
    const QString tmpl = FromCp1250(std::string_view(reinterpret_cast<const char*>(data + 12), size - 12));
    const QString url = mercator::tileUrl(tmpl, tile);
    check(url == expanded(tmpl, tile));
    for (const char* placeholder : {"{z}", "{x}", "{y}", "{s}"})
        check(!url.contains(QLatin1String(placeholder)));
    return 0;
}
