#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "Clock.h"
#include "HistoryStore.h"
#include "RangeChooser.h"
#include "ReportBuilder.h"
#include "RouteExport.h"
#include "RouteLegs.h"
#include "RouteModel.h"
#include "TripRules.h"
#endif

#include "MapView.h"
#include "RoutePlayback.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;

// "Trasa pojazdu": a vehicle's route for a range of time from the position history, its points listed
// with the stops and the speeds over the limit marked, distance and driving time summed, saved as GPX
// or CSV. Opened for a vehicle it shows the last 24 hours, or the range the dispatcher last chose
// for that vehicle in this run; quick ranges are worked out from the clock when used.
class RouteWindow final : public QDialog {
    Q_OBJECT
  public:
    using OpenStore = std::function<std::unique_ptr<HistoryStore>()>;
    // Where to save; an empty answer cancels. Tests answer it.
    using AskFile = std::function<QString(const QString& proposed, const QString& filter)>;

    RouteWindow(OpenStore openStore, const Clock& clock, QWidget* parent = nullptr);
    void setAskFile(AskFile ask) { m_askFile = std::move(ask); }
    // The vehicle with its range: the one chosen for it in this run, else the last 24 hours.
    void openFor(const QString& vehicle);
    // The vehicle alone; the range stays.
    void selectVehicle(const QString& vehicle);
    // Times as the dispatcher types them.
    void setRange(const DateTime& from, const DateTime& to);
    void setQuickRange(RouteRange::Kind kind);
    const RouteRange& range() const;
    const RouteModel& model() const { return *m_model; }
    // The route is drawn on this map; it takes the tiles of the server's map.
    MapView* map() const { return m_map; }
    void setMapTiles(TileLoader* tiles, const QString& attribution);
    void setExportOptions(const RouteExportOptions& options) { m_exportOptions = options; }
    // The sums count trips and stops by these rules, as the reports do.
    void setTripRules(const TripRules& rules) { m_rules = rules; }
    RoutePlayback* playback() const { return m_playback; }
    // The range's trips and stops as listed beside the route.
    const std::vector<RouteLeg>& legs() const { return m_legList; }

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
    void showMarkers();
    void markSelected();

    OpenStore m_openStore;
    const Clock& m_clock;
    AskFile m_askFile;
    // A range chosen by the dispatcher (not the default of an opening) is kept for the vehicle when
    // its route is shown.
    std::map<QString, RouteRange> m_chosenRanges;
    QComboBox* m_vehicle;
    RangeChooser* m_times;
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
    Movement m_movement;
    ReportContext m_context;
    std::vector<RouteLeg> m_legList;
    // The range ends now or later: the newest point is where the vehicle is.
    bool m_reachesNow = false;
    // The list's current row is being moved to the point played.
    bool m_following = false;
    QListWidget* m_legs;
    RoutePlayback* m_playback;
};
