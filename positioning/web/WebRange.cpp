/*
 * Reads a vehicle and a time range from an address's query. The first check that fails sets
 * problem and leaves from and to at their defaults, so problem must be looked at before them.
 */
#include "WebRange.h"

#include "RouteExportCommand.h"

WebRange ReadWebRange(const QUrlQuery& query) {
    WebRange r;
    r.vehicle = query.queryItemValue(QStringLiteral("pojazd"), QUrl::FullyDecoded).toStdString();
    const std::string from = query.queryItemValue(QStringLiteral("od"), QUrl::FullyDecoded).toStdString();
    const std::string to = query.queryItemValue(QStringLiteral("do"), QUrl::FullyDecoded).toStdString();
    const auto start = RangeStart(from);
    const auto end = RangeEnd(to);
    // The order matters: later branches dereference start and end, which the second has found
    // present. Exactly 31 days, 31 * 86400 = 2678400 seconds, still passes.
    if (r.vehicle.empty())
        r.problem = "Brak pojazdu (pojazd=).";
    else if (!start || !end)
        r.problem = "Zakres potrzebuje od= i do= w postaci RRRR-MM-DD lub RRRR-MM-DDTGG:MM.";
    else if (*end <= *start)
        r.problem = "Koniec zakresu (do=) musi być po jego początku (od=).";
    else if (end->secondsSinceEpoch() - start->secondsSinceEpoch() > std::int64_t(MostRangeDays) * 86400)
        r.problem = "Zakres może mieć najwyżej " + std::to_string(MostRangeDays) + " dni.";
    else {
        r.from = *start;
        r.to = *end;
    }
    return r;
}
