#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "HistoryStore.h"
#include "RouteExport.h"
#include "RouteModel.h"
#include "TripRules.h"
#endif

#include "MapView.h"

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTableView;

// "Trasa pojazdu": a vehicle's route for a day or a range of time from the position history, its
// points listed with the stops marked, distance and driving time summed, saved as GPX or CSV.
class RouteWindow final : public QDialog {
    Q_OBJECT
  public:
    using OpenStore = std::function<std::unique_ptr<HistoryStore>()>;
    // Where to save; an empty answer cancels. Tests answer it.
    using AskFile = std::function<QString(const QString& proposed, const QString& filter)>;

    RouteWindow(OpenStore openStore, QWidget* parent = nullptr);
    void setAskFile(AskFile ask) { m_askFile = std::move(ask); }
    // The vehicle and the day shown on opening: today of the given vehicle.
    void selectVehicle(const QString& vehicle);
    void setRange(const DateTime& from, const DateTime& to);
    const RouteModel& model() const { return *m_model; }
    // The route is drawn on this map; it takes the tiles of the server's map.
    MapView* map() const { return m_map; }
    void setMapTiles(TileLoader* tiles, const QString& attribution);
    void setExportOptions(const RouteExportOptions& options) { m_exportOptions = options; }
    // The sums count trips and stops by these rules, as the reports do.
    void setTripRules(const TripRules& rules) { m_rules = rules; }

  public slots:
    void showRoute();
    void saveGpx() { save(true); }
    void saveCsv() { save(false); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void loadVehicles();
    void save(bool gpx);
    void problem(const QString& text);
    void showTrack();
    void markSelected();

    OpenStore m_openStore;
    AskFile m_askFile;
    QComboBox* m_vehicle;
    QDateTimeEdit* m_from;
    QDateTimeEdit* m_to;
    QPushButton* m_show;
    QPushButton* m_gpx;
    QPushButton* m_csv;
    QLabel* m_summary;
    QTableView* m_table;
    MapView* m_map;
    RouteModel* m_model;
    QString m_shownVehicle;
    RouteExportOptions m_exportOptions;
    TripRules m_rules;
};
