// Aktualne.txt as the Supervisor reads it; what the server writes for those rows reads back the same.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool failed = false;
    const auto rows = readRows(std::string_view(reinterpret_cast<const char*>(data), size), failed);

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
