#include "DaneTips.h"

#include "Cp1250.h"
#include "ReadHistory.h"

const QString AktualizowacHeaderTip =
    QStringLiteral("Odpytywanie auta: zaznaczone auta są odczytywane modemem według harmonogramu.\n"
                   "Kliknięcie pola lub spacja przełącza zaznaczenie; prawy przycisk myszy: zaznacz "
                   "lub odznacz wszystkie.");

QString LightMeaning(int statusKoncowy) {
    switch (statusKoncowy) {
    case 0:
        return QStringLiteral("Sukces: ostatni odczyt udany");
    case 1:
        return QStringLiteral("Odczyt trwa: ostatnia próba nieudana, zaplanowano następne");
    case 2:
        return QStringLiteral("Odczyt nieudany: w tym cyklu jeszcze bez udanego odczytu");
    default:
        return QStringLiteral("Stan nieznany (%1)").arg(statusKoncowy);
    }
}

QString StatusMeaning(int status, int statusKoncowy) {
    if (status == -1) return QStringLiteral("Cykl rozpoczęty, żadna próba jeszcze nie zawiodła");
    if (status == 0)
        return statusKoncowy == 0 ? QStringLiteral("Odczytane, w tym cyklu bez dalszych prób")
                                  : QStringLiteral("Wszystkie próby tego cyklu nieudane, koniec prób do "
                                                   "następnego cyklu");
    if (status >= 1 && status <= 9) return QStringLiteral("Nieudane próby w tym cyklu: %1 z 10").arg(status);
    return QStringLiteral("Stan próby nieznany (%1)").arg(status);
}

QString AktualizowacTip(bool ticked) {
    return ticked ? QStringLiteral("Auto jest odpytywane. Kliknij lub naciśnij spację, aby je wyłączyć.")
                  : QStringLiteral("Auto NIE będzie odpytywane, dopóki nie zaznaczysz tego pola "
                                   "(kliknięcie lub spacja).");
}

QString VehicleStateTip(const VehicleRow& v, std::optional<int> lastCode) {
    QStringList lines;
    lines << LightMeaning(v.StatusKoncowy) << StatusMeaning(v.status, v.StatusKoncowy);
    if (!v.Port.empty())
        lines << QStringLiteral("Trwa odczyt na porcie %1").arg(FromCp1250(v.Port));
    else if (v.status != 0)
        lines << QStringLiteral("Następna próba od: %1").arg(QString::fromStdString(v.starttime.isoTime()));
    if (lastCode)
        lines << QStringLiteral("Ostatni wynik: %1").arg(QString::fromStdString(AttemptMeaning(*lastCode)));
    if (!v.aktualizowac)
        lines << QStringLiteral("Auto nie jest odpytywane (niezaznaczone w pierwszej kolumnie)");
    return lines.join(QLatin1Char('\n'));
}
