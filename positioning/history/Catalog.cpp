#include "Catalog.h"

#include "HistoryStore.h"

#include <algorithm>
#include <cmath>

namespace {
namespace history_catalog {
constexpr std::size_t longestName = 200;

void checkName(const std::string& name, const char* what) {
    if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; }))
        throw HistoryError(std::string(what) + ": pusta nazwa");
    if (name.size() > longestName)
        throw HistoryError(std::string(what) + ": nazwa dłuższa niż " + std::to_string(longestName) +
                           " znaków");
    // C0 controls, DEL, and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80;
        if (c < 0x20 || c == 0x7F || c1)
            throw HistoryError(std::string(what) + ": nazwa ze znakiem sterującym");
    }
}
} // namespace history_catalog
} // namespace

using namespace history_catalog;

void CheckPlace(const Place& place) {
    checkName(place.name, "miejsce");
    if (!std::isfinite(place.latitude) || !std::isfinite(place.longitude) || std::abs(place.latitude) > 90 ||
        std::abs(place.longitude) > 180)
        throw HistoryError("miejsce " + place.name + ": położenie poza zakresem");
    if (!(place.radiusM >= Place::MinRadiusM && place.radiusM <= Place::MaxRadiusM))
        throw HistoryError("miejsce " + place.name + ": promień musi wynosić od 50 do 5000 m");
}

void CheckDriver(const DriverName& driver) {
    checkName(driver.identifier, "kierowca");
    checkName(driver.name, "kierowca");
}

void CheckVehicleProfile(const VehicleProfile& profile) {
    checkName(profile.vehicle, "pojazd");
    if (profile.tankLitres &&
        !(std::isfinite(*profile.tankLitres) && *profile.tankLitres > 0 && *profile.tankLitres <= 100000))
        throw HistoryError("pojazd " + profile.vehicle +
                           ": pojemność zbiornika musi być dodatnią liczbą litrów");
}

HistoryCatalog& HistoryStore::catalog() {
    throw HistoryError("ta baza historii nie przechowuje miejsc, kierowców ani pojazdów");
}

CatalogPlan PlanCatalog(int version, int compatible, std::span<const CatalogStep> steps) {
    const int known = static_cast<int>(steps.size());
    CatalogPlan plan;
    plan.from = plan.to = version;
    plan.compatible = compatible;
    if (version > known) {
        plan.usable = compatible <= known;
        return plan;
    }
    plan.to = known;
    for (int i = version; i < known; ++i)
        plan.compatible = std::max(plan.compatible, steps[static_cast<std::size_t>(i)].compatible);
    return plan;
}
