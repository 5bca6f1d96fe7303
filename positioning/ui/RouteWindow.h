#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "Clock.h"
#include "HistoryStore.h"
#include "RouteExport.h"
#include "RouteModel.h"
#include "RouteRange.h"
#include "TripRules.h"
#endif

#include "MapView.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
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
    const RouteRange& range() const { return m_range; }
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
    // The range's times into the boxes; a quick range worked out now.
    void fillRange();
    // The boxes' times as typed, or why they cannot be read; normalised, a time is written back in
    // its usual form (not while it is being typed).
    std::optional<std::pair<DateTime, DateTime>> typedRange(QString& problem, bool normalise);
    void rangeTyped();
    void save(bool gpx);
    void problem(const QString& text);
    void showTrack();
    void markSelected();

    OpenStore m_openStore;
    const Clock& m_clock;
    AskFile m_askFile;
    RouteRange m_range;
    // The range was chosen by the dispatcher (not the default of an opening): kept for the vehicle
    // when its route is shown.
    bool m_rangeChosen = false;
    std::map<QString, RouteRange> m_chosenRanges;
    bool m_filling = false;
    QComboBox* m_vehicle;
    QDateEdit* m_from;
    QLineEdit* m_fromTime;
    QDateEdit* m_to;
    QLineEdit* m_toTime;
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
