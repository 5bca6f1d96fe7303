#pragma once

#include "DateTime.h"

#include <cstdint>
#include <optional>
#include <string>

// One vehicle of the position table. Texts are Windows-1250 bytes.
struct VehicleRow {
    std::string NAZWA;
    std::string OPIS;
    std::string KIEROWCA;
    std::string PREDKOSC;
    std::string GPS;
    std::string SILNIK;
    std::string PUNKTY;
    std::string VGRANICZNA;
    std::string LICENCJA;
    std::string PALIWO;
    // Empty only in a row loaded from a file that had no value there.
    std::optional<std::int32_t> LICZNIK_ODCZYTOW = 0;
    std::string SZEROKOSC;
    std::string DLUGOSC;
    std::optional<DateTime> ODCZYT;
    std::optional<DateTime> PROBA_ODCZYTU;

    // "Postój" when the speed text begins with '0', otherwise "Jazda".
    std::string GRUPA() const { return !PREDKOSC.empty() && PREDKOSC[0] == '0' ? "Post\xF3j" : "Jazda"; }

    bool operator==(const VehicleRow&) const = default;
};
