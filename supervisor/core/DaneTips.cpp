#include "DaneTips.h"

#include "Cp1250.h"
#include "ReadHistory.h"

const QString AktualizowacHeaderTip =
    QStringLiteral("Odpytywanie auta: zaznaczone auta są odczytywane modemem według harmonogramu.\n"
                   "Kliknięcie pola lub spacja przełącza zaznaczenie; prawy przycisk myszy: zaznacz "
                   "lub odznacz wszystkie.");

namespace {
// A cycle that has begun and not been tried: reset, loaded, added. A quick read keeps the light.
bool notTriedYet(int status, int statusKoncowy) {
    return status == CycleStatus::Begun && statusKoncowy == Light::Red;
}
} // namespace

QString LightMeaning(int status, int statusKoncowy, bool reading) {
    switch (statusKoncowy) {
    case Light::Green:
        return QStringLiteral("Zielone światło: ostatni odczyt udany");
    case Light::Yellow:
        return QStringLiteral("Żółte światło: ostatnia próba nieudana, zaplanowano następną");
    case Light::Red:
        // Red is also the colour of a cycle nobody has tried yet: it must not read as a failure.
        if (notTriedYet(status, statusKoncowy))
            return reading ? QStringLiteral("Czerwone światło: pierwsza próba tego cyklu")
                           : QStringLiteral("Czerwone światło: cykl rozpoczęty, jeszcze bez próby");
        return QStringLiteral(
            "Czerwone światło: wszystkie próby tego cyklu nieudane, koniec prób do następnego cyklu");
    default:
        return QStringLiteral("Stan nieznany (%1)").arg(statusKoncowy);
    }
}

QString StatusMeaning(int status, int statusKoncowy) {
    if (status == CycleStatus::Begun)
        return statusKoncowy == Light::Red
                   ? QString()
                   : QStringLiteral("Zlecono odczyt poza kolejnością: auto jest pierwsze w "
                                    "kolejce");
    if (status == CycleStatus::NoFurtherAttempt)
        return statusKoncowy == Light::Red ? QString() : QStringLiteral("W tym cyklu bez dalszych prób");
    if (status >= 1 && status <= CycleStatus::MostFailed)
        return QStringLiteral("Nieudane próby w tym cyklu: %1 z 10").arg(status);
    return QStringLiteral("Stan próby nieznany (%1)").arg(status);
}

QString AktualizowacTip(bool ticked) {
    return ticked ? QStringLiteral("Auto jest odpytywane. Kliknij lub naciśnij spację, aby je wyłączyć.")
                  : QStringLiteral("Auto NIE będzie odpytywane, dopóki nie zaznaczysz tego pola "
                                   "(kliknięcie lub spacja).");
}

QString VehicleStateTip(const RegisterRow& v, std::optional<int> lastCode) {
    const bool reading = !v.Port.empty();
    const bool fresh = notTriedYet(v.status, v.StatusKoncowy);
    QStringList lines;
    if (reading) lines << QStringLiteral("Niebieskie tło: trwa odczyt na porcie %1").arg(FromCp1250(v.Port));
    lines << LightMeaning(v.status, v.StatusKoncowy, reading);
    if (const QString attempts = StatusMeaning(v.status, v.StatusKoncowy); !attempts.isEmpty())
        lines << attempts;
    if (!reading && v.status != CycleStatus::NoFurtherAttempt)
        lines << (fresh ? QStringLiteral("Pierwsza próba od: %1") : QStringLiteral("Następna próba od: %1"))
                     .arg(QString::fromStdString(v.starttime.isoTime()));
    if (lastCode) {
        // Before a cycle's first attempt the last result is an earlier cycle's.
        const QString meaning = QString::fromStdString(AttemptMeaning(*lastCode));
        lines << (fresh && !reading ? QStringLiteral("Ostatni wynik przed tym cyklem: %1")
                                    : QStringLiteral("Ostatni wynik: %1"))
                     .arg(meaning);
    }
    if (!v.aktualizowac)
        lines << QStringLiteral("Auto nie jest odpytywane (niezaznaczone w pierwszej kolumnie)");
    return lines.join(QLatin1Char('\n'));
}

QString LegendText(LegendItem item) {
    switch (item) {
    case LegendItem::Green:
        return QStringLiteral("Sukces");
    case LegendItem::Red:
        return QStringLiteral("Odczyt nieudany");
    case LegendItem::Yellow:
        return QStringLiteral("Odczyt trwa");
    case LegendItem::Reading:
        return QStringLiteral("Odczytywane teraz");
    }
    return {};
}

QString LegendTip(LegendItem item) {
    // Plain tooltips do not wrap: the lines are broken here.
    switch (item) {
    case LegendItem::Green:
        return QStringLiteral("Zielone światło: auto odczytane w tym cyklu (modemem lub przez GPRS);\n"
                              "do następnego cyklu nie jest już wybierane.");
    case LegendItem::Red:
        return QStringLiteral("Czerwone światło: w tym cyklu jeszcze bez udanego odczytu.\n"
                              "Albo cykl rozpoczęty, jeszcze bez próby, albo wszystkie próby tego cyklu\n"
                              "nieudane i koniec prób do następnego cyklu.");
    case LegendItem::Yellow:
        return QStringLiteral(
            "Żółte światło: cykl prób trwa. Ostatnia próba była nieudana, następna jest\n"
            "zaplanowana (kolumna „Aktywacja następnej próby odczytu”).\n"
            "Nie znaczy, że auto jest odczytywane w tej chwili: to pokazuje niebieskie tło.");
    case LegendItem::Reading:
        return QStringLiteral("Niebieskie tło wiersza, nazwa i port pogrubione: trwa odczyt.\n"
                              "Czytnik łączy się z autem przez modem na porcie z kolumny „Port”;\n"
                              "światło pokazuje stan cyklu sprzed tej próby.");
    }
    return {};
}
