/*
 * Holds the rules the catalog's records must meet and works out how far a database's catalog has
 * to be upgraded. Each Check function stops at the first rule broken and throws a HistoryError
 * whose Polish text names the record. The name and purpose checks share one filter for control
 * characters, and the odometer figures share one range test. Optional figures are checked only
 * when given. PlanCatalog touches no database: it compares version numbers and returns a plan for
 * its caller to carry out.
 */
#include "Catalog.h"

#include "HistoryStore.h"

#include <algorithm>
#include <cmath>

namespace {
namespace history_catalog {
constexpr std::size_t longestName = 200;

constexpr std::size_t longestPurpose = 500;
constexpr double mostKm = 100e6;

// C0 controls, DEL, and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
void checkControls(const std::string& text, const std::string& what) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A C1 control is two bytes, so the byte after C2 decides: C2 85 is refused, while C2 A0
        // (a no-break space) passes. The lead byte matters, since ą is C4 85 and must stay
        // allowed.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        if (c < 0x20 || c == 0x7F || c1) throw HistoryError(what + " ze znakiem sterującym");
    }
}

// A name of spaces and tabs alone counts as empty. A tab between letters gets past that test and
// is refused by checkControls, being below 0x20.
void checkName(const std::string& name, const char* what) {
    if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; }))
        throw HistoryError(std::string(what) + ": pusta nazwa");
    if (name.size() > longestName)
        throw HistoryError(std::string(what) + ": nazwa dłuższa niż " + std::to_string(longestName) +
                           " znaków");
    checkControls(name, std::string(what) + ": nazwa");
}

// An empty purpose passes, because saving one is how a purpose is removed.
void checkPurpose(const std::string& purpose, const std::string& vehicle) {
    if (purpose.size() > longestPurpose)
        throw HistoryError("pojazd " + vehicle + ": cel wyjazdu dłuższy niż " +
                           std::to_string(longestPurpose) + " znaków");
    checkControls(purpose, "pojazd " + vehicle + ": cel wyjazdu");
}

// Both ends are allowed: 0 is a reading and so is exactly 100 million km.
bool isReading(double km) {
    return std::isfinite(km) && km >= 0 && km <= mostKm;
}

void checkReading(const std::optional<double>& km, const std::string& vehicle) {
    if (km && !isReading(*km))
        throw HistoryError("pojazd " + vehicle +
                           ": stan licznika musi być liczbą kilometrów od 0 do 100 mln");
}
} // namespace history_catalog
} // namespace

using namespace history_catalog;

void CheckPlace(const Place& place) {
    checkName(place.name, "miejsce");
    // The finite test is needed because NaN > 90 is false, so a NaN latitude would pass the range
    // test alone.
    if (!std::isfinite(place.latitude) || !std::isfinite(place.longitude) || std::abs(place.latitude) > 90 ||
        std::abs(place.longitude) > 180)
        throw HistoryError("miejsce " + place.name + ": położenie poza zakresem");
    // Written as a negated range so that a NaN radius, for which both comparisons are false, is
    // refused too.
    if (!(place.radiusM >= Place::MinRadiusM && place.radiusM <= Place::MaxRadiusM))
        throw HistoryError("miejsce " + place.name + ": promień musi wynosić od 50 do 5000 m");
}

void CheckDriver(const DriverName& driver) {
    checkName(driver.identifier, "kierowca");
    checkName(driver.name, "kierowca");
}

void CheckVehicleProfile(const VehicleProfile& profile) {
    checkName(profile.vehicle, "pojazd");
    // No tank size at all is valid and means the profile is to be removed; a size of 0 is refused.
    if (profile.tankLitres &&
        !(std::isfinite(*profile.tankLitres) && *profile.tankLitres > 0 && *profile.tankLitres <= 100000))
        throw HistoryError("pojazd " + profile.vehicle +
                           ": pojemność zbiornika musi być dodatnią liczbą litrów");
}

void CheckMileageStart(const MileageStart& start) {
    checkName(start.vehicle, "pojazd");
    checkReading(start.odometerKm, start.vehicle);
    if (start.firstDay.secondsOfDay() != 0 || (start.lastDay && start.lastDay->secondsOfDay() != 0))
        throw HistoryError("pojazd " + start.vehicle + ": początek i koniec ewidencji to dni, bez godziny");
    // Both are midnights by now, so this compares whole days. A log that starts and ends on the
    // same day is accepted.
    if (start.lastDay && *start.lastDay < start.firstDay)
        throw HistoryError("pojazd " + start.vehicle + ": koniec ewidencji przed jej początkiem");
}

void CheckTripPurpose(const TripPurpose& purpose) {
    checkName(purpose.vehicle, "pojazd");
    checkPurpose(purpose.purpose, purpose.vehicle);
}

void CheckMileageMonth(const MileageMonthRecord& record) {
    checkName(record.vehicle, "pojazd");
    // The month is named by its first midnight, so 1 March 00:00 passes, while 2 March or 1 March
    // 08:00 does not.
    if (record.month.secondsOfDay() != 0 || record.month.day() != 1)
        throw HistoryError("pojazd " + record.vehicle + ": miesiąc ewidencji zaczyna się pierwszego dnia");
    checkReading(record.correctedEndKm, record.vehicle);
    // A record may hold only a corrected reading; the rest applies to a kept month.
    if (!record.kept) return;
    const KeptMileageMonth& k = *record.kept;
    checkReading(k.startKm, record.vehicle);
    checkReading(k.endKm, record.vehicle);
    checkReading(k.km, record.vehicle);
    for (const MileageEntry& e : k.entries) {
        checkPurpose(e.purpose, record.vehicle);
        checkReading(e.km, record.vehicle);
        // These three texts may be empty and have no length limit here; only control characters
        // are refused.
        for (const std::string* text : {&e.from, &e.to, &e.driver})
            checkControls(*text, "pojazd " + record.vehicle + ": wpis ewidencji");
    }
}

// The default for a store without a catalog. A store that keeps one overrides it.
HistoryCatalog& HistoryStore::catalog() {
    throw HistoryError("ta baza historii nie przechowuje miejsc, kierowców ani pojazdów");
}

// A version is the number of steps already made, so steps[i] leads from version i to i + 1 and
// version must not be negative. With three steps, version 1 gives from 1 and to 3, which means
// making steps[1] and steps[2].
CatalogPlan PlanCatalog(int version, int compatible, std::span<const CatalogStep> steps) {
    const int known = static_cast<int>(steps.size());
    CatalogPlan plan;
    plan.from = plan.to = version;
    plan.compatible = compatible;
    // A newer catalog is never changed: from and to stay equal. With 3 known steps, a catalog at
    // version 5 is usable if its compatible is 3 and not if it is 4.
    if (version > known) {
        plan.usable = compatible <= known;
        return plan;
    }
    plan.to = known;
    // The strictest step decides, and the figure never falls: compatible 1 followed by steps
    // asking for 1 and 2 ends as 2.
    for (int i = version; i < known; ++i)
        plan.compatible = std::max(plan.compatible, steps[static_cast<std::size_t>(i)].compatible);
    return plan;
}
