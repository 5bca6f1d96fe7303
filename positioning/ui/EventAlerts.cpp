/*
 * Turns a batch of stored events into one notice on the system tray, with an optional beep. told
 * filters the events, composes title and text, keeps them in the object and only then shows them,
 * so the last notice and the counters are kept up even where there is no tray. Clicks on the icon
 * or the notice both end in openRequested.
 */
#include "EventAlerts.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {
namespace event_alerts {
// A small round icon of its own: the server's window has none to lend.
QIcon trayIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(21, 101, 192));
    p.setPen(QPen(Qt::white, 2));
    // The 28-pixel circle starts at 2, and its 2-pixel pen reaches one pixel further out, so the
    // outline spans 1 to 31 and is not cut off by the 32-pixel edge.
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(Qt::white);
    p.drawEllipse(12, 12, 8, 8);
    return QIcon(pixmap);
}
} // namespace event_alerts
} // namespace

using namespace event_alerts;

EventAlerts::EventAlerts(EventSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    // Without a tray m_tray stays null, and told checks it before showing a notice.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_tray = new QSystemTrayIcon(trayIcon(), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    m_tray->setToolTip(QStringLiteral("Serwer pozycjonowania"));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a right or middle click, do not open anything.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit openRequested();
    });
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &EventAlerts::openRequested);
    m_tray->show();
}

void EventAlerts::told(const std::vector<StoredEvent>& events) {
    // Pointers into the caller's vector, used only during this call.
    std::vector<const StoredEvent*> news;
    for (const StoredEvent& s : events)
        if (s.tell != EventTell::Nothing && m_settings.notifies(s.event.kind)) news.push_back(&s);
    if (news.empty()) return;
    const auto line = [](const StoredEvent& s) {
        return QString::fromStdString(s.event.vehicle) + QStringLiteral(": ") +
               QString::fromUtf8(std::string(EventKindTitle(s.event.kind))) + QStringLiteral(" – ") +
               QString::fromStdString(EventDescription(s.event));
    };
    if (news.size() == 1) {
        m_title = QStringLiteral("Nowe zdarzenie");
        m_text = line(*news[0]);
    } else {
        m_title = QStringLiteral("Nowe zdarzenia: %1").arg(news.size());
        QStringList lines;
        // At most three events are written out. With 5 events the title says 5, three lines follow
        // and the last line tells of 2 more.
        for (std::size_t i = 0; i < std::min<std::size_t>(3, news.size()); ++i)
            lines << line(*news[i]);
        if (news.size() > 3) lines << QStringLiteral("… i %1 więcej na liście zdarzeń").arg(news.size() - 3);
        m_text = lines.join(QLatin1Char('\n'));
    }
    ++m_notices;
    if (m_tray) m_tray->showMessage(m_title, m_text, QSystemTrayIcon::Information, 10000);
    if (m_settings.sound) {
        ++m_sounds;
        QApplication::beep();
    }
}
