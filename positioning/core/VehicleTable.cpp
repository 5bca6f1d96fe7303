#include "VehicleTable.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {
const std::array<VehicleColumnInfo, vehicleColumnCount> columns{{
    {"NAZWA", ColumnKind::Text, 10, "Nazwa"},
    {"GRUPA", ColumnKind::Computed, 30, "Grupa Kategoria Infomation"},
    {"OPIS", ColumnKind::Text, 50, "Data-godzina"},
    {"KIEROWCA", ColumnKind::Text, 10, "Kierowca"},
    {"PREDKOSC", ColumnKind::Text, 10,
     "Pr\xEA"
     "dko\x9C\xE6"},
    {"GPS", ColumnKind::Text, 10, "GPS"},
    {"SILNIK", ColumnKind::Text, 10, "Silnik"},
    {"PUNKTY", ColumnKind::Text, 20, "Punkty"},
    {"VGRANICZNA", ColumnKind::Text, 20, "Vgraniczna"},
    {"LICENCJA", ColumnKind::Text, 16, "Licencja"},
    {"PALIWO", ColumnKind::Text, 20, "Paliwo"},
    {"LICZNIK_ODCZYTOW", ColumnKind::Integer, 0, "Licznik"},
    {"SZEROKOSC", ColumnKind::Text, 20, "Szeroko\x9C\xE6 geograficzna Latitude"},
    {"DLUGOSC", ColumnKind::Text, 20, "D\xB3ugo\x9C\xE6 geograficzna Longitude"},
    {"ODCZYT", ColumnKind::DateTime, 0, "Odczyt"},
    {"PROBA_ODCZYTU", ColumnKind::DateTime, 0, "PROBA_ODCZYTU"},
}};

template <typename Row> auto* textOf(Row& row, int column) {
    switch (column) {
    case colNAZWA:
        return &row.NAZWA;
    case colOPIS:
        return &row.OPIS;
    case colKIEROWCA:
        return &row.KIEROWCA;
    case colPREDKOSC:
        return &row.PREDKOSC;
    case colGPS:
        return &row.GPS;
    case colSILNIK:
        return &row.SILNIK;
    case colPUNKTY:
        return &row.PUNKTY;
    case colVGRANICZNA:
        return &row.VGRANICZNA;
    case colLICENCJA:
        return &row.LICENCJA;
    case colPALIWO:
        return &row.PALIWO;
    case colSZEROKOSC:
        return &row.SZEROKOSC;
    case colDLUGOSC:
        return &row.DLUGOSC;
    default:
        return static_cast<decltype(&row.NAZWA)>(nullptr);
    }
}
} // namespace

const VehicleColumnInfo& vehicleColumn(int column) {
    return columns.at(static_cast<std::size_t>(column));
}

std::string* textField(VehicleRow& row, int column) {
    return textOf(row, column);
}
const std::string* textField(const VehicleRow& row, int column) {
    return textOf(row, column);
}

void cutToWidths(VehicleRow& row) {
    for (int c = 0; c < vehicleColumnCount; ++c) {
        std::string* text = textField(row, c);
        const auto width = static_cast<std::size_t>(columns[static_cast<std::size_t>(c)].width);
        if (text && text->size() > width) text->resize(width);
    }
}

std::vector<VehicleRow>::iterator VehicleTable::lowerBound(std::string_view nazwa) {
    return std::lower_bound(m_rows.begin(), m_rows.end(), nazwa,
                            [](const VehicleRow& r, std::string_view key) { return r.NAZWA < key; });
}

const VehicleRow* VehicleTable::find(std::string_view nazwa) const {
    auto it = const_cast<VehicleTable*>(this)->lowerBound(nazwa);
    return it != m_rows.end() && it->NAZWA == nazwa ? &*it : nullptr;
}

void VehicleTable::post(VehicleRow row) {
    cutToWidths(row);
    auto it = lowerBound(row.NAZWA);
    if (it != m_rows.end() && it->NAZWA == row.NAZWA)
        *it = std::move(row);
    else
        m_rows.insert(it, std::move(row));
}

void VehicleTable::insertNew(VehicleRow row) {
    cutToWidths(row);
    auto it = lowerBound(row.NAZWA);
    if (it != m_rows.end() && it->NAZWA == row.NAZWA)
        throw std::runtime_error("Key violation: NAZWA " + row.NAZWA + " already exists");
    m_rows.insert(it, std::move(row));
}

void RefreshGridTable(const VehicleTable& table, const SnapshotSink& sink) {
    if (sink) sink(table.snapshot());
}
