/*
 * Lets the user set a range of time by two dates with times or by quick buttons. m_range keeps it
 * as a kind, which fill() turns into two moments by the clock and writes into the boxes. Changes
 * by hand go the other way, through edited() and typed(), and make the range Fixed. m_filling
 * keeps the first direction from setting off the second.
 */
#include "RangeChooser.h"

#include <QBoxLayout>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
namespace range_chooser {
QDate qtDate(const DateTime& t) {
    return QDate(t.year(), t.month(), t.day());
}

// Takes minutes since midnight: 965 gives "16:05", 5 gives "00:05".
QString timeText(int minutes) {
    return QString::asprintf("%02d:%02d", minutes / 60, minutes % 60);
}
} // namespace range_chooser
} // namespace

using namespace range_chooser;

// Gives a button's caption, in UTF-8, and its object name. A fixed range has no quick button and
// yields two empty strings. Without a default label, a compiler can warn of a kind left out.
std::pair<const char*, const char*> QuickRangeButton(RouteRange::Kind kind) {
    switch (kind) {
    case RouteRange::Kind::LastHour:
        return {"ostatnia godzina", "btOstatniaGodzina"};
    case RouteRange::Kind::Today:
        return {"dziś", "btDzis"};
    case RouteRange::Kind::Yesterday:
        return {"wczoraj", "btWczoraj"};
    case RouteRange::Kind::SevenDays:
        return {"7 dni", "bt7Dni"};
    case RouteRange::Kind::ThisMonth:
        return {"ten miesiąc", "btTenMiesiac"};
    case RouteRange::Kind::LastMonth:
        return {"poprzedni miesiąc", "btPoprzedniMiesiac"};
    case RouteRange::Kind::Last24Hours:
        return {"24 godziny", "bt24Godziny"};
    case RouteRange::Kind::Fixed:
        break;
    }
    return {"", ""};
}

RangeChooser::RangeChooser(const Clock& clock, const std::vector<RouteRange::Kind>& quick, QWidget* parent)
    : QObject(parent), m_clock(clock), m_parent(parent) {
    // A date from the calendar or typed; the time typed whole ("1605" or "16:05"), not part by part.
    const auto dateBox = [this](const char* name) {
        auto* e = new QDateEdit(m_parent);
        e->setObjectName(QString::fromLatin1(name));
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
        // dateChanged also comes from setDate(), not just from the user, which is why edited() has
        // to look at m_filling.
        connect(e, &QDateEdit::dateChanged, this, &RangeChooser::edited);
        return e;
    };
    const auto timeBox = [this](const char* name) {
        auto* e = new QLineEdit(m_parent);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 16);
        e->setToolTip(QStringLiteral("Godzina, np. 1605 albo 16:05"));
        connect(e, &QLineEdit::textEdited, this, &RangeChooser::edited);
        // Read back in its usual form once typed.
        connect(e, &QLineEdit::editingFinished, this, [e] {
            // "1605" becomes "16:05"; text that can't be read stays as typed, to be corrected.
            // setText() doesn't emit textEdited, so this leaves the range alone.
            if (const auto minutes = MinutesOfTimeText(e->text())) e->setText(timeText(*minutes));
        });
        return e;
    };
    m_from = dateBox("dtOd");
    m_fromTime = timeBox("edOdGodzina");
    m_to = dateBox("dtDo");
    m_toTime = timeBox("edDoGodzina");
    for (const RouteRange::Kind kind : quick) {
        const auto [text, name] = QuickRangeButton(kind);
        auto* b = new QPushButton(QString::fromUtf8(text), m_parent);
        b->setObjectName(QString::fromLatin1(name));
        // Keeps Enter in a dialog's field from pressing one of these buttons.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, kind] {
            // The range is in place before the signal, so whoever answers it reads the new one.
            show({kind, {}, {}}, true);
            emit quickChosen();
        });
        m_quick.push_back(b);
    }
    fill();
}

void RangeChooser::addTimesTo(QBoxLayout* layout) {
    layout->addWidget(new QLabel(QStringLiteral("Od:"), m_parent));
    layout->addWidget(m_from);
    layout->addWidget(m_fromTime);
    layout->addWidget(new QLabel(QStringLiteral("Do:"), m_parent));
    layout->addWidget(m_to);
    layout->addWidget(m_toTime);
}

void RangeChooser::addQuickTo(QBoxLayout* layout) {
    for (QPushButton* b : m_quick)
        layout->addWidget(b);
}

void RangeChooser::show(const RouteRange& range, bool chosen) {
    m_range = range;
    m_chosen = chosen;
    fill();
}

// A relative range moves with the clock: the last hour ends later at 16:10 than it did at 16:05. A
// fixed one is left alone, so typed values aren't overwritten.
void RangeChooser::refresh() {
    if (m_range.kind != RouteRange::Kind::Fixed) fill();
}

void RangeChooser::fill() {
    // Both ends come from a single reading of the clock. The boxes show whole minutes, so 16:05:42
    // appears as 16:05.
    const auto [from, to] = RangeAt(m_range, m_clock.now());
    // Without the flag, setDate() would run edited() and turn a range such as today into a fixed
    // one.
    m_filling = true;
    m_from->setDate(qtDate(from));
    m_fromTime->setText(timeText(from.hour() * 60 + from.minute()));
    m_to->setDate(qtDate(to));
    m_toTime->setText(timeText(to.hour() * 60 + to.minute()));
    m_filling = false;
}

void RangeChooser::edited() {
    if (m_filling) return;
    QString problem;
    // The text isn't normalised here, as that would rewrite it under the cursor. While a time
    // can't be read the kind still becomes Fixed, which stops refresh() from overwriting what is
    // being typed.
    if (const auto t = typed(problem, false))
        m_range = {RouteRange::Kind::Fixed, t->first, t->second};
    else
        m_range.kind = RouteRange::Kind::Fixed; // read again when used
    m_chosen = true;
}

std::optional<std::pair<DateTime, DateTime>> RangeChooser::typed(QString& problem, bool normalise) {
    const auto read = [&](QDateEdit* date, QLineEdit* time) -> std::optional<DateTime> {
        const auto minutes = MinutesOfTimeText(time->text());
        // Rewritten only on request, for when typing is over.
        if (minutes && normalise) time->setText(timeText(*minutes));
        time->setStyleSheet(minutes ? QString() : QStringLiteral("QLineEdit { background: #ffd9d9; }"));
        if (!minutes) {
            problem = QStringLiteral("Godzina „%1” jest nieprawidłowa: wpisz np. 1605 albo 16:05.")
                          .arg(time->text());
            return std::nullopt;
        }
        const QDate d = date->date();
        return DateTime::fromParts(d.year(), d.month(), d.day(), *minutes / 60, *minutes % 60);
    };
    // Both ends are read before either is checked, so each box gets its own colour. If both are
    // wrong, the message is about the second.
    const auto from = read(m_from, m_fromTime);
    const auto to = read(m_to, m_toTime);
    if (!from || !to) return std::nullopt;
    // Only a fixed range takes over the values in the boxes. A relative one keeps its kind, while
    // the caller still gets the two moments shown.
    if (m_range.kind == RouteRange::Kind::Fixed) m_range = {RouteRange::Kind::Fixed, *from, *to};
    return std::pair{*from, *to};
}
