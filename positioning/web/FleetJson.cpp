/*
 * Turns one copy of the vehicle table into the JSON the pages read. A single pass over the rows
 * works out each vehicle's state and values and adds up the totals, which are written after it.
 * All times and silences are measured against the one moment passed in, so they agree within a
 * document. Values that are not known go out as null, not left out.
 */
#include "FleetJson.h"

#include "Cp1250.h"
#include "FleetRules.h"
#include "Instant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
namespace fleet_json {

QJsonValue utc(const std::optional<DateTime>& t) {
    return t ? QJsonValue(QString::fromStdString(UtcText(InstantFromLocal(*t)))) : QJsonValue();
}

const char* stateName(VehicleState s) {
    switch (s) {
    case VehicleState::Moving:
        return "jazda";
    case VehicleState::Stopped:
        return "postoj";
    case VehicleState::Silent:
        return "bez_raportu";
    }
    // Reached only by a value outside the three states.
    return "";
}

QJsonObject columns(const VehicleRow& row) {
    QJsonObject table;
    for (int c = 0; c < vehicleColumnCount; ++c) {
        const VehicleColumnInfo& info = vehicleColumn(c);
        // Starts as null and stays so for an empty reading count or moment; the key is inserted
        // all the same, so each row carries the same columns.
        QJsonValue value;
        if (const std::string* text = textField(row, c)) {
            value = FromCp1250(*text);
        } else if (c == colGRUPA) {
            value = FromCp1250(row.GRUPA());
        } else if (c == colLICZNIK_ODCZYTOW) {
            if (row.LICZNIK_ODCZYTOW) value = *row.LICZNIK_ODCZYTOW;
        } else {
            // Takes whatever column is left, so a new one that is not text needs its own branch
            // above or it would show PROBA_ODCZYTU. The moment keeps its own clock time here,
            // without the conversion to UTC that utc() makes.
            const auto& moment = c == colODCZYT ? row.ODCZYT : row.PROBA_ODCZYTU;
            if (moment) value = QString::fromStdString(moment->isoDateTime());
        }
        table.insert(QLatin1String(info.name), value);
    }
    return table;
}

} // namespace fleet_json
} // namespace

QByteArray FleetJson(const VehicleSnapshot& snapshot, const DateTime& now, int silentMinutes,
                     const std::string& version) {
    using namespace fleet_json;
    QJsonArray vehicles;
    // Indexed by the state's integer value, so the states must stay within 0 to 2; a fourth needs
    // a larger array and a name in stateName().
    int counts[3] = {0, 0, 0};
    int tooFast = 0;
    // A null snapshot gives a valid document with no vehicles and zero counts.
    if (snapshot) {
        for (const VehicleRow& row : *snapshot) {
            QJsonObject v;
            const VehicleState state = StateOf(row, now, silentMinutes);
            ++counts[int(state)];
            const bool fast = IsTooFast(row);
            // Adds 1 or 0. This count stands beside the state counts, which alone add up to the
            // number of vehicles.
            tooFast += fast;
            v.insert(QStringLiteral("nazwa"), FromCp1250(row.NAZWA));
            v.insert(QStringLiteral("stan"), QLatin1String(stateName(state)));
            v.insert(QStringLiteral("zaSzybko"), fast);
            const auto position = PositionOf(row);
            v.insert(QStringLiteral("szerokosc"), position ? QJsonValue(position->latitude) : QJsonValue());
            v.insert(QStringLiteral("dlugosc"), position ? QJsonValue(position->longitude) : QJsonValue());
            // Held in hundredths of km/h: 5250 goes out as 52.5.
            const auto speed = SpeedHundredths(row.PREDKOSC);
            v.insert(QStringLiteral("predkoscKmh"), speed ? QJsonValue(double(*speed) / 100) : QJsonValue());
            const auto limit = SpeedLimitKmh(row.VGRANICZNA);
            v.insert(QStringLiteral("limitKmh"), limit ? QJsonValue(qint64(*limit)) : QJsonValue());
            v.insert(QStringLiteral("odebrano"), utc(row.received));
            const auto last = LastReport(row);
            v.insert(QStringLiteral("ostatniRaport"), utc(last));
            // A last report at 07:00:00 seen at 07:02:05 gives 125; with no report at all it is
            // null, not 0.
            v.insert(QStringLiteral("bezRaportuSekund"),
                     last ? QJsonValue(qint64(now.secondsSinceEpoch() - last->secondsSinceEpoch())) : QJsonValue());
            v.insert(QStringLiteral("tabela"), columns(row));
            vehicles.append(v);
        }
    }
    QJsonObject fleet;
    fleet.insert(QStringLiteral("czas"), utc(now));
    if (!version.empty()) fleet.insert(QStringLiteral("wersja"), QString::fromStdString(version));
    fleet.insert(QStringLiteral("bezRaportuMinut"), silentMinutes);
    fleet.insert(QStringLiteral("liczby"), QJsonObject{{QStringLiteral("wszystkie"), qint64(vehicles.size())},
                                                       {QStringLiteral("jazda"), counts[int(VehicleState::Moving)]},
                                                       {QStringLiteral("postoj"), counts[int(VehicleState::Stopped)]},
                                                       {QStringLiteral("bezRaportu"), counts[int(VehicleState::Silent)]},
                                                       {QStringLiteral("zaSzybko"), tooFast}});
    fleet.insert(QStringLiteral("pojazdy"), vehicles);
    return QJsonDocument(fleet).toJson(QJsonDocument::Compact);
}
