// A vehicle's config.ini loaded into its register row.
#include "FileIo.h"
#include "Register.h"
#include "ScratchFolder.h"
#include "Utilities.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const auto vehicle = scratchFolder() / "WA12345";
        std::filesystem::create_directory(vehicle);
        return vehicle.string();
    }();
    WriteFileAtomically(std::filesystem::path(folder) / "config.ini",
                        std::string_view(reinterpret_cast<const char*>(data), size));
    const DateTime now = DateTime::fromParts(2026, 12, 14, 10, 30);

    std::string error;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        // UTF-16 text cannot be read: the register leaves such a vehicle out, never writes over it.
        bool refused = false;
        try {
            (void)LoadVehicle(folder, "WA12345", now, &error);
        } catch (const std::runtime_error&) {
            refused = true;
        }
        check(refused);
        return 0;
    }
    const RegisterRow row = LoadVehicle(folder, "WA12345", now, &error);
    check(row.Auto == "WA12345");
    check(row.Telefon.size() <= TelefonWidth && row.zrodlo.size() <= 1);
    check(row.starttime.date() == TimeOfDay(0) && row.PoczatekOdpytywania == row.starttime);
    // Only today's success survives; anything else starts the cycle.
    if (row.status == 0) {
        check(error.empty() && row.StatusKoncowy == 0 && row.DataZdarzenia == now.date());
        check(row.CzasZdarzenia && row.CzasZdarzenia->date() == TimeOfDay(0));
    } else {
        check(row.status == -1 && row.StatusKoncowy == 2 && !row.DataZdarzenia && !row.CzasZdarzenia);
    }
    if (row.OstDobryOdczyt) check(*row.OstDobryOdczyt != ZeroDate());

    // Without a place for the error, the same load throws it.
    try {
        const RegisterRow again = LoadVehicle(folder, "WA12345", now);
        check(error.empty() && again.status == row.status);
    } catch (const ConversionError& e) {
        check(error == e.what());
    }
    return 0;
}
