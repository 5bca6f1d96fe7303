#pragma once

// moc cannot read the standard library and asio headers behind the core's types.
#ifndef Q_MOC_RUN
#include "BeaconhallServer.h"
#include "BeaconhallWeb.h"
#include "Clock.h"
#include "QtBridge.h"
#include "ServerOperator.h"
#include "SessionTiming.h"
#include "VehicleGridModel.h"
#endif

#include <QButtonGroup>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace Ui {
class TfrmMain;
}
class TOneInstance;
class ColumnFitter;
class EmptyGridNote;
class FleetView;
class FrozenColumns;
class TfrmOdpytajWszystkie;
class WindowLayout;
class VehicleRowMenu;
class QRadioButton;
class DevicesWaitingWindow;
class SilentRemovalDialog;

// What the window needs from outside; the program uses the defaults, tests set their own.
struct ServerSetup {
    std::filesystem::path programFolder; // empty: the folder of the executable
    const Clock* clock = nullptr;        // null: the system clock
    ServerOperator* op = nullptr;        // null: message boxes
    SessionTiming timing;
    // The map's tile address when serwer.ini names none; empty: no tiles, the graticule alone.
    QString defaultTileUrl;
    // How often the events look at the clock for silences.
    std::chrono::milliseconds eventTick{5000};
};

// The Positioning server's main window: settings, listener, counters, the grid of the vehicle
// table and the read-all dialog. The server itself is a BeaconhallServer; the window drives it and
// draws what it tells.
class TfrmMain final : public QMainWindow {
    Q_OBJECT
  public:
    explicit TfrmMain(const QStringList& arguments, ServerSetup setup = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // A second copy, or a data folder that cannot be made: the program must end now.
    bool endRequested() const { return m_endRequested; }

    void StartServer();
    void StopServer();
    void UpdatePlannedRead();
    void UpdateConnectionCount(int openConnections);

    bool serviceMode() const { return m_serviceMode; }
    bool listening() const { return m_server && m_server->listening(); }
    std::uint16_t listeningPort() const { return m_server ? m_server->listeningPort() : 0; }
    std::int32_t packetCounter() const { return m_server ? m_server->packetCounter() : 0; }
    const std::filesystem::path& dataFolder() const;
    TfrmOdpytajWszystkie* readAllDialog() const { return m_readAll; }
    TableLock& tableLock() { return m_server->tableLock(); }
    VehicleGridModel* gridModel() const { return m_model; }
    FleetView* fleetView() const { return m_fleet; }
    VehicleRowMenu* rowMenu() const { return m_rowMenu; }
    ColumnFitter* columnFitter() const { return m_fitter; }
    class CatalogMenu* catalogMenu() const { return m_catalogMenu; }
    class ReportsMenu* reportsMenu() const {
        return m_reportsMenu;
    }
    // The route window, made when first needed; null (and said) while the history is off.
    class RouteWindow* routeWindow();
    class EventsWindow* eventsWindow() const {
        return m_eventsWindow;
    }
    class EventAlerts* eventAlerts() const {
        return m_alerts;
    }
    class QPushButton* eventsButton() const {
        return m_eventsButton;
    }
    void openEvents();
    WindowLayout* windowLayout() const { return m_layout; }
    // "Urządzenia do zatwierdzenia" and "Usuń pojazdy bez raportu od … dni", made when first opened.
    DevicesWaitingWindow* devicesWaitingWindow() const { return m_waitingWindow; }
    SilentRemovalDialog* silentRemovalDialog() const { return m_silentDialog; }
    void showDevicesWaiting();
    void showSilentRemoval();
    // The rgGodzina item selected, -1 for none.
    int selectedHourItem() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Start pressed (automatic false) or the start of a program run with "start": only the
    // latter reports a failure without a box.
    void startServer(bool automatic);
    void FormCreate();
    // The top strip's counters, planned read and clock keep one width, so nothing moves as they fill.
    void fixStripWidths();
    void fitGridColumns();
    // What the empty grid says: what will appear there and what it waits for.
    QString emptyGridText() const;
    void tellReadAllDone();
    // The route window of a vehicle; the history must be on.
    void openRoute(const QString& vehicle);
    void openRouteAt(const QString& vehicle, const DateTime& from, const DateTime& to);
    class ReportsWindow* makeReportsWindow();
    void addStartUpNote(const QString& note);
    // The fleet's pages in a browser, when [Www] asks for them.
    void startPages();
    // The events: their list, the button that counts what waits, the menu, the tray's notices.
    void setUpEvents();
    void showEventsCount(int waiting);
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void Button4Click();
    void btOdczytajTerazClick();
    void DBGridEH1TitleClick(int section);
    void showSortMark(int section, Qt::SortOrder order);
    // The layout the operator left at the last close: size, place, splitter, sort, column widths.
    void keepLayout();
    void resetReadOuts();
    void removeVehicleRow(std::string name);
    void applyTableSnapshot(const VehicleSnapshot& snapshot);
    void updateReadHour();
    void showClock();
    // The menu and the bottom strip's counts of refusals and of devices waiting.
    void buildTrustControls();
    void showRefusals();
    void applyWaiting(WaitingSnapshot waiting);

    std::unique_ptr<Ui::TfrmMain> ui;
    TOneInstance* OneInstance1 = nullptr;
    QStringList m_arguments;
    ServerSetup m_setup;
    std::unique_ptr<ServerOperator> m_ownOperator;
    ServerOperator* m_operator = nullptr;
    SystemClock m_systemClock;
    const Clock* m_clock = nullptr;
    bool m_endRequested = false;
    // "Zakończ pracę" has asked its question already; the close asks nothing more.
    bool m_closeConfirmed = false;
    bool m_serviceMode = false;
    bool m_autoStart = false;
    bool m_shown = false;
    // Files not read whole at start-up, told once the window is up.
    QString m_startUpNote;
    // serwer.ini's Port was no port: what a start says while the box is still empty.
    QString m_filePortProblem;
    QButtonGroup m_hours;
    QTimer m_clockTimer;
    // The newest copy of the table, drawn at the next turn; the server sends at most ten a second.
    QTimer m_gridTimer;
    VehicleSnapshot m_pendingSnapshot;
    VehicleGridModel* m_model = nullptr;
    FleetView* m_fleet = nullptr;
    TfrmOdpytajWszystkie* m_readAll = nullptr;
    VehicleRowMenu* m_rowMenu = nullptr;
    ColumnFitter* m_fitter = nullptr;
    FrozenColumns* m_frozen = nullptr;
    QObject* m_gridViewport = nullptr;
    QObject* m_frozenViewport = nullptr;
    EmptyGridNote* m_emptyNote = nullptr;
    WindowLayout* m_layout = nullptr;
    class RouteWindow* m_routeWindow = nullptr;
    class CatalogMenu* m_catalogMenu = nullptr;
    class ReportsMenu* m_reportsMenu = nullptr;
    WaitingSnapshot m_waiting;
    DevicesWaitingWindow* m_waitingWindow = nullptr;
    SilentRemovalDialog* m_silentDialog = nullptr;
    RefusalCounts m_shownRefusals{~0ull, 0, 0};
    class EventsWindow* m_eventsWindow = nullptr;
    class EventAlerts* m_alerts = nullptr;
    class QPushButton* m_eventsButton = nullptr;

    // What the server tells reaches the window through the bridge, which outlives it.
    std::unique_ptr<QtBridge> m_bridge;
    std::unique_ptr<BeaconhallServer> m_server;
    // Reads the server's copies: goes before it.
    std::unique_ptr<BeaconhallWeb> m_web;
};
