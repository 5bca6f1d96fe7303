#pragma once

// moc cannot read the standard library and asio headers behind the core's types.
#ifndef Q_MOC_RUN
#include "Clock.h"
#include "DeviceSession.h"
#include "Listener.h"
#include "PageTable.h"
#include "PositionHistory.h"
#include "QtBridge.h"
#include "ServerOperator.h"
#include "SessionTiming.h"
#include "TableLock.h"
#include "VehicleGridModel.h"
#include "VehicleTable.h"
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

// What the window needs from outside; the program uses the defaults, tests set their own.
struct ServerSetup {
    std::filesystem::path programFolder; // empty: the folder of the executable
    const Clock* clock = nullptr;        // null: the system clock
    ServerOperator* op = nullptr;        // null: message boxes
    SessionTiming timing;
    // The map's tile address when serwer.ini names none; empty: no tiles, the graticule alone.
    QString defaultTileUrl;
};

// The Positioning server's main window: settings, listener, counters, the grid of the vehicle
// table and the read-all dialog.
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
    bool listening() const { return m_listener && m_listener->active(); }
    std::uint16_t listeningPort() const { return m_listener ? m_listener->port() : 0; }
    std::int32_t packetCounter() const { return m_context ? m_context->packetCounter.load() : 0; }
    const std::filesystem::path& dataFolder() const { return m_dataFolder; }
    TfrmOdpytajWszystkie* readAllDialog() const { return m_readAll; }
    TableLock& tableLock() { return *m_lock; }
    VehicleGridModel* gridModel() const { return m_model; }
    FleetView* fleetView() const { return m_fleet; }
    VehicleRowMenu* rowMenu() const { return m_rowMenu; }
    ColumnFitter* columnFitter() const { return m_fitter; }
    WindowLayout* windowLayout() const { return m_layout; }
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
    void startHistory();
    void tellReadAllDone();
    // The route window of a vehicle; the history must be on.
    void openRoute(const QString& vehicle);
    void setAsideSettings(const std::vector<std::string>& problems);
    void addStartUpNote(const QString& note);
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
    bool m_saveSettings = false;
    std::filesystem::path m_dataFolder;
    // Files not read whole at start-up, told once the window is up.
    QString m_startUpNote;
    // serwer.ini's Port was no port: what a start says while the box is still empty.
    QString m_filePortProblem;
    QButtonGroup m_hours;
    QTimer m_clockTimer;
    // Rebuilds of the displayed copy at most ten times a second: a busy fleet must not keep the
    // window thread rebuilding the grid all the time.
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

    // The server side: the thread of the sessions first, so that it goes last.
    std::unique_ptr<IoThread> m_io;
    std::unique_ptr<TableLock> m_lock;
    VehicleTable m_table;
    std::unique_ptr<ServerContext> m_context;
    // Fed by the sessions; goes before the context, whose sessions' thread it wakes.
    std::unique_ptr<PositionHistory> m_history;
    HistorySettings m_historySettings;
    class RouteWindow* m_routeWindow = nullptr;
    std::unique_ptr<QtBridge> m_bridge;
    std::unique_ptr<Listener> m_listener;
};
