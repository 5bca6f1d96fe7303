#include "MapSettings.h"

#include "IniFile.h"
#include "ServerSettings.h"

#include <algorithm>

namespace {
const char* const mapSection = "Mapa";

int readClamped(const IniFile& ini, const char* key, int def, int low, int high) {
    const auto value = WholeNumber(ini.readString(mapSection, key, ""));
    return value ? std::clamp(*value, low, high) : def;
}
} // namespace

MapSettings ReadMapSettings(const std::filesystem::path& serwerIni) {
    const IniFile ini(serwerIni);
    MapSettings s;
    if (ini.valueExists(mapSection, "Kafelki")) s.tileUrl = ini.readString(mapSection, "Kafelki", "");
    if (ini.valueExists(mapSection, "Atrybucja")) s.attribution = ini.readString(mapSection, "Atrybucja", "");
    s.tileCacheMB = readClamped(ini, "KafelkiMB", s.tileCacheMB, 1, MapSettings::MaxTileCacheMB);
    s.silentMinutes = readClamped(ini, "BezRaportuMinut", s.silentMinutes, 1, MapSettings::MaxSilentMinutes);
    return s;
}
