/*
 * Reads a window's place, size and other kept values from its section of an INI file and writes
 * them back after changes. The keep methods register a pair of read and apply functions under a
 * key, so they must be called before restore, which applies only what is registered by then.
 * Signals and window events lead to changed, which starts a timer that ends in save. save compares
 * the current entries with those last written and leaves the file alone when they are equal.
 */
#include "WindowLayout.h"

#include "ColumnFitter.h"
#include "IniFile.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <iostream>
#include <optional>

namespace {
// Room a title bar takes: what must lie on a screen for the window to be moved back by hand.
constexpr int TitleStrip = 30;
// A window narrower than this needs its whole width in view instead; see the min in onScreens.
constexpr int ReachableWidth = 100;

std::string numbers(const QList<int>& values) {
    QStringList texts;
    for (int v : values)
        texts << QString::number(v);
    return texts.join(QLatin1Char(',')).toStdString();
}

// All or nothing: "200,600" gives both numbers, but "200,x" gives an empty list, so a damaged
// value is never half applied. Empty parts are skipped.
QList<int> numbersOf(const std::string& text) {
    QList<int> values;
    for (const QString& part : QString::fromStdString(text).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        if (!ok) return {};
        values << v;
    }
    return values;
}
} // namespace

WindowLayout::WindowLayout(QWidget* window, std::filesystem::path file, std::string section)
    : QObject(window), m_window(window), m_file(std::move(file)), m_section(std::move(section)) {
    // Each start() begins the wait anew, so a drag with its many events ends in one write, 2
    // seconds after the last.
    m_later.setSingleShot(true);
    m_later.setInterval(2000);
    connect(&m_later, &QTimer::timeout, this, &WindowLayout::save);
    window->installEventFilter(this);
}

// The functions hold the bare pointer and run at each save, so the splitter must live as long as
// saves can happen.
void WindowLayout::keepSplitter(QSplitter* splitter, std::string key) {
    keepValue(
        std::move(key), [splitter] { return numbers(splitter->sizes()); },
        [splitter](const std::string& v) {
            // The list is used only when it has one size per pane, so a value kept for three panes
            // is ignored by a splitter of two. Zero is allowed: it is a collapsed pane.
            const QList<int> sizes = numbersOf(v);
            if (sizes.size() == splitter->count() &&
                std::all_of(sizes.begin(), sizes.end(), [](int s) { return s >= 0; }))
                splitter->setSizes(sizes);
        });
    connect(splitter, &QSplitter::splitterMoved, this, &WindowLayout::changed);
}

void WindowLayout::keepColumns(ColumnFitter* fitter, std::string key) {
    // "column:width" of each column the operator set by hand.
    keepValue(
        std::move(key),
        [fitter] {
            QStringList pairs;
            for (const auto& [column, width] : fitter->operatorWidths())
                pairs << QStringLiteral("%1:%2").arg(column).arg(width);
            return pairs.join(QLatin1Char(',')).toStdString();
        },
        [fitter](const std::string& v) {
            // Each pair stands alone, unlike the splitter's list: from "2:140,x:90,3:0" only
            // column 2 gets its width. A missing half reads as an empty string, which fails toInt.
            for (const QString& pair : QString::fromStdString(v).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList parts = pair.split(QLatin1Char(':'));
                bool columnOk = false, widthOk = false;
                const int column = parts.value(0).toInt(&columnOk);
                const int width = parts.value(1).toInt(&widthOk);
                if (parts.size() == 2 && columnOk && widthOk && width > 0 && width < 5000)
                    fitter->setOperatorWidth(column, width);
            }
        });
    connect(fitter, &ColumnFitter::operatorWidthsChanged, this, &WindowLayout::changed);
}

// A value other than "1" clears the box; a key missing from the file leaves it as it was made, as
// restore then skips apply.
void WindowLayout::keepCheckBox(QCheckBox* box, std::string key) {
    keepValue(
        std::move(key), [box] { return std::string(box->isChecked() ? "1" : "0"); },
        [box](const std::string& v) { box->setChecked(v == "1"); });
    connect(box, &QCheckBox::toggled, this, &WindowLayout::changed);
}

// The key shares the section with X, Y, Szerokosc, Wysokosc and Zmaksymalizowane, so it must
// differ from those and from the other kept keys: restore takes the first match.
void WindowLayout::keepValue(std::string key, std::function<std::string()> read,
                             std::function<void(const std::string&)> apply) {
    m_kept.push_back({std::move(key), std::move(read), std::move(apply)});
}

QRect WindowLayout::onScreens(QRect frame, const QList<QRect>& screens) {
    if (screens.isEmpty()) return frame;
    const QRect title(frame.left(), frame.top(), frame.width(), TitleStrip);
    for (const QRect& area : screens) {
        const QRect shown = area.intersected(title);
        // The strip must be visible in its full height and for at least 100 pixels of its width,
        // all on one screen.
        if (shown.height() == TitleStrip && shown.width() >= std::min(ReachableWidth, frame.width())) return frame;
    }
    // The nearest area, by the distance of its middle from the window's.
    const QRect* nearest = &screens.front();
    const auto distance = [&](const QRect& a) { return (a.center() - frame.center()).manhattanLength(); };
    // Strictly less, so of two areas equally far the earlier one stays.
    for (const QRect& area : screens)
        if (distance(area) < distance(*nearest)) nearest = &area;
    // Cut to the area's size first: otherwise the upper bound in the clamps could fall below the
    // lower one, which std::clamp does not allow.
    QRect moved(frame.topLeft(), frame.size().boundedTo(nearest->size()));
    // right() is the last pixel inside, hence the + 1. On an area of 1920 by 1080 at 0,0, a window
    // 800 wide at x 1850 shows only 70 pixels, so it moves to 1919 - 800 + 1 = 1120.
    moved.moveLeft(std::clamp(moved.left(), nearest->left(), nearest->right() - moved.width() + 1));
    moved.moveTop(std::clamp(moved.top(), nearest->top(), nearest->bottom() - moved.height() + 1));
    return moved;
}

bool WindowLayout::restore() {
    // Everything is read before the window is touched, so a file that fails halfway leaves the
    // window unchanged.
    std::vector<std::pair<std::string, std::string>> stored;
    try {
        const IniFile ini(m_file);
        if (!ini.sectionExists(m_section)) return false;
        for (const std::string& key : ini.readSectionKeys(m_section))
            stored.emplace_back(key, ini.readString(m_section, key, ""));
    } catch (const std::exception& e) {
        std::cerr << "okno.ini: " << e.what() << std::endl;
        return false;
    }
    const auto value = [&](const std::string& key) -> std::optional<std::string> {
        for (const auto& [k, v] : stored)
            if (k == key) return v;
        return std::nullopt;
    };
    // Exactly one whole number counts; "10,20" or "abc" is treated like a missing key.
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto v = value(key);
        const QList<int> n = v ? numbersOf(*v) : QList<int>{};
        return n.size() == 1 ? std::optional<int>(n.front()) : std::nullopt;
    };
    // Setting the values below sends the same signals as the operator's changes; the flag keeps
    // them from scheduling a write.
    m_restoring = true;
    const auto x = number("X"), y = number("Y"), w = number("Szerokosc"), h = number("Wysokosc");
    // The place is used only when all four numbers are there. X and Y may be negative, as on a
    // screen left of the main one.
    if (x && y && w && h && *w > 0 && *h > 0) {
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens << screen->availableGeometry();
        const QRect frame = onScreens(QRect(*x, *y, *w, *h), screens);
        m_window->resize(frame.size().expandedTo(m_window->minimumSize()));
        m_window->move(frame.topLeft());
    }
    // After the move and resize, so the window has its normal place to come back to.
    if (number("Zmaksymalizowane").value_or(0) == 1)
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    for (const Kept& kept : m_kept)
        if (const auto v = value(kept.key)) kept.apply(*v);
    m_restoring = false;
    // Taken from the window rather than the file, so a place corrected by onScreens counts as
    // written and causes no write by itself.
    m_written = entries();
    return true;
}

// The order is fixed, the window's own keys and then the kept ones as registered, because save
// compares the lists entry by entry.
std::vector<std::pair<std::string, std::string>> WindowLayout::entries() const {
    // A maximised window keeps the place it comes back to.
    const bool maximised = m_window->isMaximized();
    const QRect normal = maximised ? m_window->normalGeometry() : QRect(m_window->pos(), m_window->size());
    std::vector<std::pair<std::string, std::string>> out{
        {"X", std::to_string(normal.x())},
        {"Y", std::to_string(normal.y())},
        {"Szerokosc", std::to_string(normal.width())},
        {"Wysokosc", std::to_string(normal.height())},
        {"Zmaksymalizowane", maximised ? "1" : "0"},
    };
    for (const Kept& kept : m_kept)
        out.emplace_back(kept.key, kept.read());
    return out;
}

void WindowLayout::save() {
    // This write covers any change still waiting for the timer.
    m_later.stop();
    const auto now = entries();
    if (now == m_written) return;
    try {
        IniFile(m_file).replaceSection(m_section, now);
        // Reached only when the write did not throw; after a failure the next save tries again.
        m_written = now;
    } catch (const std::exception& e) {
        std::cerr << "okno.ini: " << e.what() << std::endl;
    }
}

void WindowLayout::changed() {
    if (!m_restoring) m_later.start();
}

// Only watches: the event goes on to the window. Closing is not among the types, so a write at
// close needs a direct call to save.
bool WindowLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                event->type() == QEvent::WindowStateChange))
        changed();
    return QObject::eventFilter(watched, event);
}
