/*
 * Builds a menu of three actions and opens the window behind each. A window is made at the first
 * trigger of its action, from the store opener and parent kept here, and its pointer is held so
 * that later triggers bring the same window back.
 */
#include "CatalogMenu.h"

#include "DriversWindow.h"
#include "PlacesWindow.h"
#include "VehiclesWindow.h"

#include <QMenu>
#include <QMenuBar>

namespace {
namespace catalog_menu {
// show() alone does not lift a window that is already open behind others; raising and activating
// put it in front with the keyboard focus.
void bringUp(QDialog* window) {
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace catalog_menu
} // namespace

using namespace catalog_menu;

CatalogMenu::CatalogMenu(QMenuBar* bar, CatalogAsk::OpenStore openStore,
                         std::function<std::pair<TileLoader*, QString>()> tiles, QWidget* parent)
    : QObject(parent), m_openStore(std::move(openStore)), m_tiles(std::move(tiles)), m_parent(parent) {
    QMenu* menu = bar->addMenu(QStringLiteral("&Słowniki"));
    menu->setObjectName(QStringLiteral("mnSlowniki"));
    m_places = menu->addAction(QStringLiteral("&Miejsca…"));
    m_places->setObjectName(QStringLiteral("actMiejsca"));
    m_drivers = menu->addAction(QStringLiteral("&Kierowcy…"));
    m_drivers->setObjectName(QStringLiteral("actKierowcy"));
    m_vehicles = menu->addAction(QStringLiteral("&Pojazdy…"));
    m_vehicles->setObjectName(QStringLiteral("actPojazdy"));
    // The null pointer marks a window not made yet. The tiles are asked for inside that branch, so
    // reopening the window does not ask again.
    connect(m_places, &QAction::triggered, this, [this] {
        if (!m_placesWindow) {
            m_placesWindow = new PlacesWindow(m_openStore, m_parent);
            // The condition tests the loader alone; when it is null the attribution is ignored
            // too.
            if (const auto [tiles, attribution] = m_tiles(); tiles)
                m_placesWindow->map()->shareTiles(tiles, attribution);
        }
        bringUp(m_placesWindow);
    });
    connect(m_drivers, &QAction::triggered, this, [this] {
        if (!m_driversWindow) m_driversWindow = new DriversWindow(m_openStore, m_parent);
        bringUp(m_driversWindow);
    });
    connect(m_vehicles, &QAction::triggered, this, [this] {
        if (!m_vehiclesWindow) m_vehiclesWindow = new VehiclesWindow(m_openStore, m_parent);
        bringUp(m_vehiclesWindow);
    });
}
