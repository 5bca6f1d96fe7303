#include "EventsTab.h"

#include "Cp1250.h"
#include "RingwardenCore.h"

#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {
namespace events_tab {
QDateTime local(const DateTime& t) {
    return QDateTime(QDate(t.year(), t.month(), t.day()), QTime(t.hour(), t.minute(), t.second()));
}

std::vector<std::pair<QString, QString>> kinds() {
    return {{QStringLiteral("zalegly"), QStringLiteral("Zaległy odczyt")},
            {QStringLiteral("odczyt"), QStringLiteral("Odczyt nieudany")},
            {QStringLiteral("poczta"), QStringLiteral("Poczta")}};
}
} // namespace events_tab
} // namespace

using namespace events_tab;

EventsTab::EventsTab(QTabWidget* tabs, RingwardenCore& core,
                     std::function<void(const std::string&)> openHistory)
    : QObject(tabs), m_tabs(tabs), m_core(core), m_openHistory(std::move(openHistory)) {
    m_page = new QWidget(tabs);
    m_page->setObjectName(QStringLiteral("tsZdarzenia"));
    m_list = new EventList(kinds(), m_page);
    auto* layout = new QVBoxLayout(m_page);
    layout->addWidget(m_list);
    m_tabs->addTab(m_page, QStringLiteral("Zdarzenia"));
    // A recorder's events have no place.
    m_list->table()->hideColumn(EventListModel::Place);
    connect(&m_core, &RingwardenCore::eventsChanged, this, &EventsTab::refresh);
    connect(m_list, &EventList::acknowledgeRequested, this, [this](std::vector<qint64> ids, QString note) {
        m_core.acknowledgeEvents(std::vector<std::int64_t>(ids.begin(), ids.end()), ToCp1250(note));
    });
    connect(m_list, &EventList::opened, this, [this](qint64 id) {
        for (const SupervisorEvent& e : m_core.events().events())
            if (e.id == id && !e.vehicle.empty()) m_openHistory(e.vehicle);
    });
    connect(m_list->model(), &EventListModel::unacknowledgedChanged, this, [this](int waiting) {
        m_tabs->setTabText(m_tabs->indexOf(m_page), waiting > 0
                                                        ? QStringLiteral("Zdarzenia (%1)").arg(waiting)
                                                        : QStringLiteral("Zdarzenia"));
    });
}

void EventsTab::refresh() {
    std::vector<EventListRow> rows;
    for (const SupervisorEvent& e : m_core.events().events()) {
        EventListRow r;
        r.id = e.id;
        r.kind = QString::fromStdString(e.kind);
        r.vehicle = NameFromCp1250(e.vehicle);
        r.start = local(e.time);
        if (e.end) r.end = local(*e.end);
        r.what = FromCp1250(e.text);
        if (e.acknowledged) r.acknowledged = local(*e.acknowledged);
        r.acknowledgedNote = FromCp1250(e.note);
        rows.push_back(std::move(r));
    }
    m_list->model()->setRows(std::move(rows));
}
