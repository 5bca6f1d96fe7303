#pragma once

// moc cannot read the standard library headers behind the core's types.
#ifndef Q_MOC_RUN
#include "Clock.h"
#include "DownloadBoard.h"
#include "FleetMarkers.h"
#include "MapSettings.h"
#endif

#include <QMargins>
#include <QTimer>
#include <QWidget>

class ChosenVehicle;
class MapView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class VehicleGridModel;

// The dispatcher's view around the vehicle grid: counts of silent and too fast vehicles and of
// downloads under way, a filter for silent vehicles, a search by name, and the map beside the grid.
// Choosing a vehicle centres the map on it and marks it; clicking a marker chooses its row.
class FleetView final : public QWidget {
    Q_OBJECT
  public:
    // Takes the grid's place in its layout and holds the grid from then on.
    FleetView(QTableView* grid, VehicleGridModel* model, const Clock& clock, QWidget* parent);

    // The map's tiles (the settings' address, else `defaultTileUrl`), their cache and the silence
    // limit.
    void applySettings(const MapSettings& settings, const QString& defaultTileUrl,
                       const QString& cacheFolder);
    // Downloads are taken from the board a few times a second.
    void watchDownloads(const DownloadBoard* board);

    // While the map follows the fleet, a vehicle this close to its edge (or its label to the right
    // one) brings the whole fleet back into view.
    static constexpr QMarginsF FollowMargins{12, 12, 48, 12};

    MapView* map() const { return m_map; }
    ChosenVehicle* chosen() const { return m_chosen; }
    QSplitter* splitter() const { return m_splitter; }
    QCheckBox* onlySilentBox() const { return m_onlySilent; }
    QLineEdit* search() const { return m_search; }
    const FleetCounts& counts() const { return m_counts; }
    int silentMinutes() const { return m_silentMinutes; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void modelReset();
    void refresh();
    void tick();
    void pollDownloads();
    void chosenChanged(const QString& id);
    // The first vehicle, in NAZWA order, whose name begins with the text, else holds it.
    void searchFor(const QString& text);
    void markerClicked(const QString& id);
    void showCounts();
    void showLegend();
    QString tooltipOf(const QString& id) const;

    QTableView* m_grid;
    VehicleGridModel* m_model;
    const Clock& m_clock;
    const DownloadBoard* m_board = nullptr;
    std::uint64_t m_boardVersion = 0;
    int m_silentMinutes = 60;
    int m_downloadsUnderWay = 0;
    FleetCounts m_counts;
    const void* m_shownSnapshot = nullptr;
    qsizetype m_fittedMarkers = 0;
    bool m_centredOnRow = false;
    bool m_fromMap = false;
    ChosenVehicle* m_chosen;

    QLabel* m_vehicles;
    QLabel* m_silent;
    QLabel* m_tooFast;
    QLabel* m_downloads;
    QCheckBox* m_onlySilent;
    QLineEdit* m_search;
    QPushButton* m_fit;
    QSplitter* m_splitter;
    MapView* m_map;
    // Markers made again at most ten times a second, as the grid is.
    QTimer m_refresh;
    QTimer m_tick;
    QTimer m_downloadPoll;
};
