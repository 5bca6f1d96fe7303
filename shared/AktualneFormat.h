#pragma once

#include "DateTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Aktualne.txt, the table of the last position of every vehicle: the Positioning server writes it,
// the Supervisor reads it. Windows-1250 text, CR LF line ends, a title line, then one line per row.
namespace aktualne {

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
    // When the server last took a frame of this vehicle, by its own clock: kept in memory only, never
    // in the file; empty in a row loaded at start until its first report.
    std::optional<DateTime> received;

    // "Postój" when the speed text begins with '0', otherwise "Jazda".
    std::string GRUPA() const { return !PREDKOSC.empty() && PREDKOSC[0] == '0' ? "Post\xF3j" : "Jazda"; }

    bool operator==(const VehicleRow&) const = default;
};

// The sixteen columns, in the order of the table and of Aktualne.txt.
enum VehicleColumn {
    colNAZWA,
    colGRUPA,
    colOPIS,
    colKIEROWCA,
    colPREDKOSC,
    colGPS,
    colSILNIK,
    colPUNKTY,
    colVGRANICZNA,
    colLICENCJA,
    colPALIWO,
    colLICZNIK_ODCZYTOW,
    colSZEROKOSC,
    colDLUGOSC,
    colODCZYT,
    colPROBA_ODCZYTU,
    vehicleColumnCount
};

enum class ColumnKind { Text, Computed, Integer, DateTime };

struct VehicleColumnInfo {
    const char* name;
    ColumnKind kind;
    int width;         // 0 for columns without a width
    const char* title; // Windows-1250 bytes; also the column's name in Aktualne.txt
};

const VehicleColumnInfo& vehicleColumn(int column);

// The text of a stored text column; nullptr for the computed, integer and date-time columns.
std::string* textField(VehicleRow& row, int column);
const std::string* textField(const VehicleRow& row, int column);

// Every text of the row cut to its column's width.
void cutToWidths(VehicleRow& row);

// The file's bytes for the rows, in their order.
std::string AktualneText(const std::vector<VehicleRow>& rows);
// Its parts: the title line, and the line of one row, each with its CR LF.
std::string AktualneTitleLine();
std::string AktualneRowLine(const VehicleRow& row);

// Hands each line of the file to add as a row (texts not yet cut to their widths). Columns are
// matched by their titles; a title without a column is skipped. Throws std::runtime_error at the
// first value that does not convert; the rows before it have been handed over.
void ReadAktualneText(std::string_view bytes, const std::function<void(VehicleRow&&)>& add);

// As ReadAktualneText, but only the wanted columns are read (the others keep a new row's values),
// and a line in which one of them does not convert goes to bad with the reason, the lines after it
// still coming: a reader that needs a few columns is not stopped by a value it never uses.
void ReadAktualneColumns(std::string_view bytes, const std::vector<int>& wanted,
                         const std::function<void(VehicleRow&&, std::string_view line)>& add,
                         const std::function<void(std::string_view line, const std::string& why)>& bad);

// What a reader would pass over in silence although a write of the table read from it would lose
// it: zero bytes, a title of no column (a file saved as UTF-8 has its Polish titles so), no column
// Nazwa, a last line without its line end (a file cut off). Polish texts, empty when none.
std::vector<std::string> AktualneDamage(std::string_view bytes);

} // namespace aktualne
