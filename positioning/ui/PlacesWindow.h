#pragma once

#include "CatalogWindow.h"
#include "MapView.h"

#include <vector>

class QStandardItemModel;
class QTableView;

// "Miejsca": the office's places listed and drawn on a map; added by a click on the map with a name
// and a radius, changed, removed, read from and written to CSV.
class PlacesWindow final : public CatalogWindow {
    Q_OBJECT
  public:
    explicit PlacesWindow(CatalogAsk::OpenStore openStore, QWidget* parent = nullptr);
    MapView* map() const { return m_map; }
    const std::vector<Place>& places() const { return m_places; }
    // Whether the next click on the map makes a new place.
    bool adding() const;

  public slots:
    void reload() override;
    void addPlace();
    void editPlace();
    void removePlace();
    void importCsv();
    void exportCsv();

  private:
    void mapClicked(mercator::LatLon where);
    void drawPlaces();
    const Place* current() const;
    void select(std::int64_t id);

    std::vector<Place> m_places;
    QStandardItemModel* m_model;
    QTableView* m_table;
    MapView* m_map;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_remove;
    bool m_fitted = false;
};
