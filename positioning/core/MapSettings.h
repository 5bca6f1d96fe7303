#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The section Mapa of serwer.ini: the dispatcher's map and when a vehicle counts as silent. Read at
// start only; the program never writes it. Texts are the file's bytes.
struct MapSettings {
    // Kafelki: the XYZ tile address ({z}, {x}, {y}, optionally {s}); nothing when the key is absent,
    // empty for a map without tiles.
    std::optional<std::string> tileUrl;
    // Atrybucja: the tile provider's attribution, shown on the map.
    std::string attribution = "\xA9 OpenStreetMap contributors";
    // KafelkiMB: the size limit of the tile cache on disk.
    int tileCacheMB = 100;
    // BezRaportuMinut: a vehicle not heard for longer is silent.
    int silentMinutes = 60;

    static constexpr const char* OpenStreetMapTiles = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    // How the program names itself to tile servers, which ask for a name they can reach.
    static constexpr const char* TileUserAgent = "Beaconhall/1.1 (KESTA, serwer pozycjonowania)";
    static constexpr int MaxTileCacheMB = 10000;
    static constexpr int MaxSilentMinutes = 7 * 24 * 60;
};

// A missing file or key gives the default; a number that is none, or out of range, gives the
// default too, or the nearest allowed value.
MapSettings ReadMapSettings(const std::filesystem::path& serwerIni);
