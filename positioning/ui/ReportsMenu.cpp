/*
 * Adds the menu entry that opens the reports window; the entry and openFor() share one window,
 * made by the callback at the first use of either.
 */
#include "ReportsMenu.h"

#include <QMenu>
#include <QMenuBar>

ReportsMenu::ReportsMenu(QMenuBar* bar, MakeWindow make, QObject* parent)
    : QObject(parent), m_make(std::move(make)) {
    QMenu* menu = bar->addMenu(QStringLiteral("&Raporty"));
    menu->setObjectName(QStringLiteral("mnRaporty"));
    m_reports = menu->addAction(QStringLiteral("&Raporty…"));
    m_reports->setObjectName(QStringLiteral("actRaporty"));
    connect(m_reports, &QAction::triggered, this, [this] {
        ReportsWindow* w = ensure();
        w->show();
        w->raise();
        w->activateWindow();
    });
}

ReportsWindow* ReportsMenu::ensure() {
    if (!m_window) m_window = m_make();
    return m_window;
}

void ReportsMenu::openFor(const QString& vehicle) {
    ReportsWindow* w = ensure();
    // Before show(), so that showEvent() finds the list filled and does not load it again.
    w->openFor(vehicle);
    w->show();
    w->raise();
    w->activateWindow();
}
