#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "Clock.h"
#include "RingwardenCore.h"
#include "WindowOperator.h"
#endif

#include <QWidget>

#include <memory>
#include <string>

class QAction;
class QButtonGroup;
class QTableView;
class ColumnFitter;
class FrozenColumns;
class QKeyEvent;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class TOneInstance;
class WindowLayout;
class EventsTab;

namespace Ui {
class TfrmRingwarden;
}

struct RingwardenOptions {
    std::string programFolder;       // empty: the executable's folder
    const Clock* clock = nullptr;    // null: the system clock
    OperatorInterface* op = nullptr; // null: the real dialogs
};

// The Supervisor's main window. Building it runs the single-instance check and then the start-up.
class TfrmRingwarden : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmRingwarden(const RingwardenOptions& options = {}, QWidget* parent = nullptr);
    ~TfrmRingwarden() override;

    // The program must end now: another copy runs, or the settings file is missing.
    bool endRequested() const { return m_endRequested; }
    EventsTab* eventsTab() const { return m_eventsTab; }
    RingwardenCore& core() { return *m_core; }
    // The idle update rule of the controls.
    void actlstUpdate();
    int selectedGprsDays() const;
    // The system ends the program (shutdown, Ctrl+C in its console): the final save of the close,
    // without the question nobody is there to answer.
    void closeWithoutQuestion();

  signals:
    // The close was confirmed and the final save is done.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OneInstanceApplicationExists(TOneInstance* sender);
    void FormCreate();
    void showModemGrid();
    void fitModemGrid();
    void makeDaneFitter();
    // Without a layout kept: the window's own height, wide enough for every column of the grid
    // where the screen has the room.
    void openWideEnough();
    void grdDaneCellClick(const QModelIndex& index);
    void grdDaneContextMenu(QTableView* view, const QPoint& pos);
    bool grdDaneKeyPress(const QKeyEvent& key);
    void TrayIconClick();
    int currentRow() const;
    // The office's view: a vehicle's read history, the overdue count, the fleet report.
    void showHistory(int row);
    void showHistoryOf(const std::string& autoName);
    void updateOverdueLabel();
    void btnRaportClick();

    std::unique_ptr<Ui::TfrmRingwarden> ui;
    SystemClock m_systemClock;
    WindowOperator m_windowOperator;
    OperatorInterface* m_op;
    std::unique_ptr<RingwardenCore> m_core;
    TOneInstance* OneInstance = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* pmAkt = nullptr;
    FrozenColumns* m_frozen = nullptr;
    ColumnFitter* m_fitter = nullptr;
    WindowLayout* m_layout = nullptr;
    bool m_openWide = false; // no layout kept: widened when first shown
    QLabel* lblOdpytywanie = nullptr; // polling on or stopped, in words
    QMenu* pmHistoria = nullptr;
    EventsTab* m_eventsTab = nullptr;
    int m_historyRow = -1; // the row pmHistoria was opened on
    const Clock* m_clock = nullptr;
    QAction* actAddAuto = nullptr;
    QAction* actEditAuto = nullptr;
    QAction* actDelAuto = nullptr;
    QButtonGroup* m_dni = nullptr;
    bool m_endRequested = false;
    bool m_closed = false;
};
