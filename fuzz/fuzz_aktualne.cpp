// Aktualne.txt as the server reads it back and as the Supervisor reads its two columns; what the
// server writes for those rows reads back the same.
#include "AktualneFormat.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<aktualne::VehicleRow> readRows(std::string_view bytes, bool& failed) {
    std::vector<aktualne::VehicleRow> rows;
    failed = false;
    try {
        aktualne::ReadAktualneText(bytes,
                                   [&](aktualne::VehicleRow&& row) { rows.push_back(std::move(row)); });
    } catch (const std::runtime_error&) {
        failed = true;
    }
    return rows;
}

// The Supervisor's reading never stops at a line: where the whole file reads, it reads the same
// names and download times, and leaves no line out.
void checkColumnsReading(std::string_view bytes, const std::vector<aktualne::VehicleRow>& strict,
                         bool failed) {
    std::vector<aktualne::VehicleRow> rows;
    std::size_t bad = 0;
    aktualne::ReadAktualneColumns(
        bytes, {aktualne::colNAZWA, aktualne::colODCZYT},
        [&](aktualne::VehicleRow&& row, std::string_view) { rows.push_back(std::move(row)); },
        [&](std::string_view, const std::string&) { ++bad; });
    if (failed) return;
    check(bad == 0);
    check(rows.size() == strict.size());
    for (std::size_t i = 0; i < rows.size() && i < strict.size(); ++i)
        check(rows[i].NAZWA == strict[i].NAZWA && rows[i].ODCZYT == strict[i].ODCZYT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool failed = false;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto rows = readRows(bytes, failed);
    checkColumnsReading(bytes, rows, failed);

    const std::string written = aktualne::AktualneText(rows);
    bool againFailed = false;
    check(readRows(written, againFailed) == rows);
    check(!againFailed);

    auto cut = rows;
    for (auto& row : cut) {
        aktualne::cutToWidths(row);
        for (int c = 0; c < aktualne::vehicleColumnCount; ++c)
            if (const std::string* text = aktualne::textField(row, c))
                check(text->size() <= static_cast<std::size_t>(aktualne::vehicleColumn(c).width));
    }
    check(readRows(aktualne::AktualneText(cut), againFailed) == cut);
    return 0;
}
