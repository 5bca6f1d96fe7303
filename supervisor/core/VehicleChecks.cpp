#include "VehicleChecks.h"

#include "DialString.h"

#include <QRegularExpression>

#include <algorithm>

std::optional<int> StartTimeFromText(const QString& text) {
    // The masked box keeps blanks for empty places; hours may be one or two digits.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2}):(\\d{2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt(), s = m.captured(3).toInt();
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return h * 3600 + mi * 60 + s;
}

QStringList VehicleEntryMessages(const QString& number, const QString& phone, const QString& startTimeText,
                                 bool numberEntered) {
    QStringList messages;
    if (numberEntered && number.isEmpty())
        messages << QStringLiteral("Numer rejestracyjny musi być uzupełniony!");
    for (const QChar c : numberEntered ? number : QString()) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z'))) {
            messages << QStringLiteral("Numer rejestracyjny zawiera nieprawidłowe znaki! Niedozowlone jest "
                                       "stosowanie spacji oraz znaków szczególnych np.: "
                                       "\"!@#$%^&*()_+{}[]:\";,.<>/?ĄŚĘÓŁŚĄŻŹĆŃ \"");
            break;
        }
    }
    if (phone.isEmpty()) messages << QStringLiteral("Numer telefonu musi być uzupełniony!");
    // A line break or tab would end the value in config.ini and let the rest be read as other keys.
    const bool blank = std::any_of(phone.begin(), phone.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control;
    });
    if (blank || phone.contains(u'_'))
        messages << QStringLiteral("Numer telefonu zawiera nieprawidłowe znaki!(Spacje, \"_\")");
    // What the reader would refuse to dial, beyond what the check above names: ';' would send the
    // rest of the number to the modem as commands, '*' and '#' make a GSM service code.
    QString dialled = phone;
    dialled.removeIf(
        [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control || c == u'_'; });
    if (!dialled.isEmpty() && !dialing::DialString(dialled.toLatin1().toStdString()))
        messages << QStringLiteral(
            "Numer telefonu zawiera znaki, których nie można wybrać! Dozwolone są cyfry, "
            "znak + na początku, przecinek (pauza) oraz litery W, P, T; myślniki, nawiasy i "
            "kropki są pomijane. Znaki * i # są niedozwolone (kody usług sieci GSM).");
    if (!StartTimeFromText(startTimeText)) messages << QStringLiteral("Czas odczytu jest nieprawidłowy!");
    return messages;
}
