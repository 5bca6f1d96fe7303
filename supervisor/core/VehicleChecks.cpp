#include "VehicleChecks.h"

#include <QRegularExpression>

std::optional<int> StartTimeFromText(const QString& text) {
    // The masked box keeps blanks for empty places; hours may be one or two digits.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2}):(\\d{2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return h * 3600 + mi * 60 + s;
}

QStringList VehicleEntryMessages(const QString& number, const QString& phone, const QString& startTimeText) {
    QStringList messages;
    if (number.isEmpty()) messages << QStringLiteral("Numer rejestracyjny musi być uzupełniony!");
    for (const QChar c : number) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z'))) {
            messages << QStringLiteral("Numer rejestracyjny zawiera nieprawidłowe znaki! Niedozowlone jest "
                                       "stosowanie spacji oraz znaków szczególnych np.: "
                                       "\"!@#$%^&*()_+{}[]:\";,.<>/?ĄŚĘÓŁŚĄŻŹĆŃ \"");
            break;
        }
    }
    if (phone.isEmpty()) messages << QStringLiteral("Numer telefonu musi być uzupełniony!");
    if (phone.contains(u' ') || phone.contains(u'_'))
        messages << QStringLiteral("Numer telefonu zawiera nieprawidłowe znaki!(Spacje, \"_\")");
    if (!StartTimeFromText(startTimeText)) messages << QStringLiteral("Czas odczytu jest nieprawidłowy!");
    return messages;
}
