#pragma once

#include "CatalogDialogs.h"
#include "TileLoader.h"

#include <QObject>

#include <functional>

class QMenuBar;
class QAction;
class PlacesWindow;
class DriversWindow;
class VehiclesWindow;

// The menu "Słowniki" of the server's window: places, drivers and vehicles, each window made when
// first opened and kept.
class CatalogMenu final : public QObject {
    Q_OBJECT
  public:
    // tiles: the fleet map's tiles and attribution, which the places' map shares (asked when that
    // window is first made; no tiles, the graticule alone).
    CatalogMenu(QMenuBar* bar, CatalogAsk::OpenStore openStore,
                std::function<std::pair<TileLoader*, QString>()> tiles, QWidget* parent);

    QAction* placesAction() const { return m_places; }
    QAction* driversAction() const { return m_drivers; }
    QAction* vehiclesAction() const { return m_vehicles; }
    PlacesWindow* placesWindow() const { return m_placesWindow; }
    DriversWindow* driversWindow() const { return m_driversWindow; }
    VehiclesWindow* vehiclesWindow() const { return m_vehiclesWindow; }

  private:
    CatalogAsk::OpenStore m_openStore;
    std::function<std::pair<TileLoader*, QString>()> m_tiles;
    QWidget* m_parent;
    QAction* m_places;
    QAction* m_drivers;
    QAction* m_vehicles;
    PlacesWindow* m_placesWindow = nullptr;
    DriversWindow* m_driversWindow = nullptr;
    VehiclesWindow* m_vehiclesWindow = nullptr;
};
