/*
 * Builds complete HTML pages as UTF-8 bytes. LoginPage and FleetTablePage each compose a body and
 * pass it to page, which puts the head around it, while MapPage fills the markers of a template
 * kept in the program's resources. User names, tokens, messages and vehicle fields go through
 * escaped before they enter the markup; finished pieces of markup, such as the alert and the table
 * rows, are inserted as they are.
 */
#include "WebPages.h"

#include "Cp1250.h"
#include "FleetRules.h"

#include <QFile>

namespace {
namespace web_pages {

// Replaces <, >, & and the double quote but not the single quote, so an attribute that takes the
// result must stand in double quotes.
QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// The title is escaped here but the body is not, so callers must pass finished markup. Both go
// into one arg call, which fills the markers in a single pass; with chained calls a %1 inside the
// title would be taken for a marker.
QString page(const QString& title, const QString& body) {
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"pl\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><link rel=\"icon\" href=\"data:,\">"
                          "<link rel=\"stylesheet\" href=\"/styl.css\"></head>\n<body>%2</body></html>\n")
        .arg(escaped(title), body);
}

} // namespace web_pages
} // namespace

using namespace web_pages;

// An empty message leaves the alert paragraph out. The user name is filled in again, while the
// password field has no value.
QByteArray LoginPage(const QString& message, const QString& formToken, const QString& user) {
    const QString alert =
        message.isEmpty() ? QString() : QStringLiteral("<p class=\"blad\" role=\"alert\">%1</p>").arg(escaped(message));
    const QString body =
        QStringLiteral("<main class=\"logowanie\"><h1>Flota – Beaconhall</h1>%1"
                       "<form method=\"post\" action=\"/logowanie\">"
                       "<input type=\"hidden\" name=\"csrf\" value=\"%2\">"
                       "<label for=\"uzytkownik\">Użytkownik</label>"
                       "<input id=\"uzytkownik\" name=\"uzytkownik\" autocomplete=\"username\" required value=\"%3\">"
                       "<label for=\"haslo\">Hasło</label>"
                       "<input id=\"haslo\" name=\"haslo\" type=\"password\" autocomplete=\"current-password\" required>"
                       "<button type=\"submit\">Zaloguj</button></form></main>")
            .arg(alert, escaped(formToken), escaped(user));
    return page(QStringLiteral("Beaconhall – logowanie"), body).toUtf8();
}

// Without a snapshot the page still comes out whole, with a count of 0 and an empty table body.
QByteArray FleetTablePage(const VehicleSnapshot& snapshot, const DateTime& now, int silentMinutes,
                          const QString& user, const QString& csrf) {
    QString rows;
    int count = 0;
    if (snapshot) {
        for (const VehicleRow& row : *snapshot) {
            ++count;
            const VehicleState state = StateOf(row, now, silentMinutes);
            const auto last = LastReport(row);
            // Markers %3 and %4 share a cell, so a vehicle going too fast has ", za szybko" right
            // after its state word. A vehicle without a last report gets a dash.
            rows += QStringLiteral("<tr class=\"%1\"><td>%2</td><td>%3%4</td><td>%5</td><td>%6</td><td>%7</td></tr>")
                        .arg(state == VehicleState::Silent ? QStringLiteral("cichy") : QString(),
                             escaped(FromCp1250(row.NAZWA)), QString::fromUtf8(StateWord(state)),
                             IsTooFast(row) ? QStringLiteral(", za szybko") : QString(),
                             last ? escaped(QString::fromStdString(last->logText())) : QStringLiteral("–"),
                             escaped(FromCp1250(row.PREDKOSC)), escaped(FromCp1250(row.KIEROWCA)));
        }
    }
    const QString body =
        QStringLiteral("<header><h1>Flota – Beaconhall</h1><form method=\"post\" action=\"/wyloguj\">"
                       "<span>Zalogowano: %1</span><input type=\"hidden\" name=\"csrf\" value=\"%2\">"
                       "<button type=\"submit\">Wyloguj</button></form></header>"
                       "<main><p>Pojazdów: %3. Stan na %4 (bez raportu: nic od ponad %5 min).</p>"
                       "<table><thead><tr><th>Nazwa</th><th>Stan</th><th>Ostatni raport</th><th>Prędkość</th>"
                       "<th>Kierowca</th></tr></thead><tbody>%6</tbody></table></main>")
            .arg(escaped(user), escaped(csrf), QString::number(count), QString::fromStdString(now.logText()),
                 QString::number(silentMinutes), rows);
    return page(QStringLiteral("Beaconhall – flota"), body).toUtf8();
}

QByteArray MapPage(const QString& user, const QString& csrf, const QByteArray& assetsVersion) {
    // Read on the first call and kept while the process runs. If the resource cannot be opened,
    // the empty text is what stays.
    static const QString page = [] {
        QFile file(QStringLiteral(":/strony/mapa.html"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    // Works on a copy, because replace changes the string in place and the template must keep its
    // markers for the next call.
    QString text = page;
    text.replace(QLatin1String("{{uzytkownik}}"), escaped(user))
        .replace(QLatin1String("{{csrf}}"), escaped(csrf))
        .replace(QLatin1String("{{wersja}}"), escaped(QString::fromLatin1(assetsVersion)));
    return text.toUtf8();
}
