/*
 * Joins the event list to a map and to a server reached through two callbacks. loaded replaces the
 * rows, changed merges new or altered events into them, and acknowledged marks rows once the
 * server has confirmed. Both loaded and changed also store each event in m_events by id, and
 * showOnMap looks there for the position when a row is opened. Requests go out through m_server
 * and their results come back as calls to these methods.
 */
#include "EventsWindow.h"

#include "MapView.h"
#include "PlaceIndex.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace {
namespace events_window {
QDateTime localOf(Instant t) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// No default case, so a compiler can warn when a kind is added without a colour; black serves a
// value outside the enumeration.
QColor colourOf(EventKind kind) {
    switch (kind) {
    case EventKind::Cisza:
        return QColor(117, 117, 117);
    case EventKind::Predkosc:
        return QColor(198, 40, 40);
    case EventKind::Miejsce:
        return QColor(0, 121, 107);
    case EventKind::Paliwo:
        return QColor(239, 108, 0);
    case EventKind::Urzadzenie:
        return QColor(106, 27, 154);
    }
    return Qt::black;
}
} // namespace events_window
} // namespace

using namespace events_window;

// Pairs of name and title. The name comes first and is the same text that EventRowOf puts into a
// row's kind, so the two have to stay in step.
std::vector<std::pair<QString, QString>> FleetEventKinds() {
    std::vector<std::pair<QString, QString>> kinds;
    for (EventKind k : AllEventKinds)
        kinds.emplace_back(QString::fromUtf8(std::string(EventKindName(k))),
                           QString::fromUtf8(std::string(EventKindTitle(k))));
    return kinds;
}

EventListRow EventRowOf(const FleetEvent& e) {
    EventListRow r;
    r.id = e.id;
    r.kind = QString::fromUtf8(std::string(EventKindName(e.kind)));
    r.vehicle = QString::fromStdString(e.vehicle);
    r.start = localOf(e.start);
    // An Urzadzenie event gets no end in its row, even when the event carries one.
    if (e.end && e.kind != EventKind::Urzadzenie) r.end = localOf(*e.end);
    r.what = QString::fromStdString(EventDescription(e));
    // The place name goes before coordinates; coordinates need both latitude and longitude, and
    // with neither source the place stays blank.
    if (!e.place.empty())
        r.place = QString::fromStdString(e.place);
    else if (e.latitude && e.longitude)
        r.place = QString::fromStdString(CoordinatesText(*e.latitude, *e.longitude));
    if (e.acknowledged) r.acknowledged = localOf(*e.acknowledged);
    r.acknowledgedNote = QString::fromStdString(e.acknowledgedNote);
    return r;
}

EventsWindow::EventsWindow(Server server, QWidget* parent) : QDialog(parent), m_server(std::move(server)) {
    setObjectName(QStringLiteral("EventsWindow"));
    setWindowTitle(QStringLiteral("Zdarzenia"));
    m_list = new EventList(FleetEventKinds(), this);
    m_map = new MapView(this);
    m_map->setObjectName(QStringLiteral("mapZdarzenia"));
    m_map->setMinimumSize(300, 300);
    m_map->setTiles({}, {});
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(m_list);
    split->addWidget(m_map);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setObjectName(QStringLiteral("btZamknij"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    resize(1280, 600);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_list, &EventList::opened, this, &EventsWindow::showOnMap);
    // The button goes off before the server is asked, so that a quick second click does not send
    // the same ids again.
    connect(m_list, &EventList::acknowledgeRequested, this, [this](std::vector<qint64> ids, QString note) {
        m_list->acknowledgeButton()->setEnabled(false);
        m_server.acknowledge(std::move(ids), std::move(note));
    });
}

void EventsWindow::shareTiles(TileLoader* tiles, const QString& attribution) {
    if (tiles) m_map->shareTiles(tiles, attribution);
}

// On an error the rows already shown stay and m_loaded keeps its value; only the message changes.
// On success the rows are replaced as a whole, even by an empty answer.
void EventsWindow::loaded(const std::vector<FleetEvent>& events, const QString& error) {
    if (!error.isEmpty()) {
        m_list->tell(QStringLiteral("Nie wczytano zdarzeń: ") + error, true);
        return;
    }
    m_loaded = true;
    std::vector<EventListRow> rows;
    rows.reserve(events.size());
    for (const FleetEvent& e : events) {
        // Entries are overwritten by id but not cleared, so an event that has dropped out of the
        // newest answer can still be found by showOnMap.
        m_events[e.id] = e;
        rows.push_back(EventRowOf(e));
    }
    m_list->model()->setRows(std::move(rows));
    m_list->tell({}, false);
}

// Takes both new and altered events: the stored copy is replaced, and the row is merged by the
// model instead of the whole list being set again.
void EventsWindow::changed(const std::vector<StoredEvent>& events) {
    std::vector<EventListRow> rows;
    rows.reserve(events.size());
    for (const StoredEvent& s : events) {
        m_events[s.event.id] = s.event;
        rows.push_back(EventRowOf(s.event));
    }
    m_list->model()->merge(rows);
}

// Marks the rows only after the server's success; an error leaves them unacknowledged. The copies
// in m_events are not updated here, which showOnMap does not notice, as it uses no acknowledgement
// data.
void EventsWindow::acknowledged(const std::vector<qint64>& ids, Instant at, const QString& note,
                                const QString& error) {
    if (!error.isEmpty()) {
        m_list->tell(QStringLiteral("Nie potwierdzono: ") + error, true);
        return;
    }
    m_list->model()->setAcknowledged(ids, localOf(at), note);
    m_list->tell(ids.size() == 1 ? QStringLiteral("Potwierdzono zdarzenie.")
                                 : QStringLiteral("Potwierdzono zdarzeń: %1.").arg(ids.size()),
                 false);
}

// An id that was never stored is ignored and the map stays as it is.
void EventsWindow::showOnMap(qint64 id) {
    const auto it = m_events.find(id);
    if (it == m_events.end()) return;
    const FleetEvent& e = it->second;
    if (!e.latitude || !e.longitude) {
        // The earlier marker is removed, so that the map does not seem to show the place of an
        // event that has none.
        m_map->setMarkers({});
        m_list->tell(QStringLiteral("Zdarzenie %1 nie ma położenia.").arg(QString::fromStdString(e.vehicle)),
                     false);
        return;
    }
    MapMarker marker;
    marker.id = QString::number(id);
    marker.position = {*e.latitude, *e.longitude};
    marker.label = QString::fromStdString(e.vehicle);
    marker.colour = colourOf(e.kind);
    // Speed events get the ring, the same sign that FleetMarkers gives a vehicle that is too fast.
    marker.ring = e.kind == EventKind::Predkosc;
    marker.tooltip = EventRowOf(e).start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                     QStringLiteral(" ") + QString::fromStdString(EventDescription(e));
    // The markers are replaced by this single one first, so that the id selected next is on the
    // map.
    m_map->setMarkers({marker});
    m_map->setSelected(marker.id);
    m_map->setView(marker.position, 15);
}
