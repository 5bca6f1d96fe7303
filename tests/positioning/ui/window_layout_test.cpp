/*
 * Opens real TfrmMain windows on a scratch folder, changes their layout, and checks what reaches
 * okno.ini and what a later window makes of it. The folder carries the layout from one window to
 * the next: init makes a new one for each test, makeWindow opens a window on it, and IniFile reads
 * or seeds the file directly. One test closes a window and starts another, one waits for the write
 * that comes without a close, and one starts from a position the screen does not have.
 */
#include "ColumnFitter.h"
#include "FleetView.h"
#include "IniFile.h"
#include "utestserver2.h"

#include "GridMouse.h"
#include "positioning_FakeOperator.h"
#include "positioning_ServerWindow.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include "QtTestRegistry.h"
#include <filesystem>
#include <optional>

namespace {
namespace window_layout_test {

namespace fs = std::filesystem;
// The number is also the 8 in the "8,malejaco" expected from okno.ini, so both change if the
// column moves.
constexpr int speedSection = 8; // PREDKOSC

// Beaconhall's window opens as the operator left it: size and place, the splitter between grid and
// map, the sort, the widths dragged by hand, "Tylko bez raportu"; kept in okno.ini beside
// serwer.ini, which never holds them.
class BeaconhallLayoutTest : public QObject {
    Q_OBJECT

    std::optional<ServerWindowFolder> m_folder;
    fs::path m_dir;
    FakeServerOperator m_op;
    FakeClock m_clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};

    // Dereferences m_folder, so init must have run. The window gets the fixture's clock and
    // operator; tests hold it in a local, which is gone before cleanup resets the folder.
    std::unique_ptr<TfrmMain> makeWindow() { return m_folder->showWindow(m_clock, m_op); }

    // Ends the whole test program when the child is missing: QVERIFY returns without a value, so a
    // helper that returns a pointer cannot use it.
    template <typename T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no child %s", name);
        return c;
    }

  private slots:
    void init() {
        m_folder.emplace("window_layout_test");
        m_folder->writeSettings("[Historia]\r\nWlaczona=0\r\n");
        m_dir = m_folder->path();
        m_op = FakeServerOperator();
    }

    void cleanup() { m_folder.reset(); }

    void theLayoutIsKeptAcrossACloseAndAStart() {
        // Taken before any window starts, so that lines the server adds or changes later stand
        // out.
        const std::vector<std::string> settings = IniFile(m_dir / "serwer.ini").lines();
        QList<int> split;
        int dragged = 0;
        {
            // The inner block destroys the first window before the second is made, so what the
            // second shows has to come from the disk.
            auto w = makeWindow();
            QVERIFY(!fs::exists(m_dir / "okno.ini"));
            w->resize(1300, 720);
            w->move(25, 15);
            auto* splitter = child<QSplitter>(w.get(), "splMapa");
            splitter->setSizes({900, 380});
            // Read back, since QSplitter shares the requested sizes out over its real width and
            // may not hold exactly 900 and 380.
            split = splitter->sizes();
            auto* grid = child<QTableView>(w.get(), "DBGridEH1");
            dragColumnEdge(grid, 0, 50);
            dragged = grid->columnWidth(0);
            // Emitting the signal needs no visible header cell to hit with the mouse. After the
            // two clicks the speed column is sorted descending.
            emit grid->horizontalHeader()->sectionClicked(speedSection);
            emit grid->horizontalHeader()->sectionClicked(speedSection);
            child<QCheckBox>(w.get(), "chkTylkoBezRaportu")->setChecked(true);
            QVERIFY(w->close());
        }
        // Written beside serwer.ini, which stays as it was but for its own keys.
        const IniFile layout(m_dir / "okno.ini");
        QCOMPARE(layout.readString("TfrmMain", "Sortowanie", ""), std::string("8,malejaco"));
        QCOMPARE(layout.readString("TfrmMain", "TylkoBezRaportu", ""), std::string("1"));
        // A changed line counts as a new one, so it fails unless it starts with one of the three
        // keys; rfind from position 0 is a prefix test.
        for (const std::string& line : IniFile(m_dir / "serwer.ini").lines())
            QVERIFY2(std::find(settings.begin(), settings.end(), line) != settings.end() ||
                         line.rfind("Odpytywac=", 0) == 0 || line.rfind("Kasowac=", 0) == 0 ||
                         line.rfind("Godzina=", 0) == 0,
                     line.c_str());

        auto w = makeWindow();
        QCOMPARE(w->size(), QSize(1300, 720));
        QCOMPARE(w->pos(), QPoint(25, 15));
        QCOMPARE(child<QSplitter>(w.get(), "splMapa")->sizes(), split);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        QCOMPARE(grid->columnWidth(0), dragged);
        // The mark belongs to a single column: 0 was dragged, 1 was not.
        QVERIFY(w->columnFitter()->setByOperator(0));
        QVERIFY(!w->columnFitter()->setByOperator(1));
        QCOMPARE(w->gridModel()->sortSection(), speedSection);
        QCOMPARE(w->gridModel()->sortOrder(), Qt::DescendingOrder);
        QVERIFY(grid->horizontalHeader()->isSortIndicatorShown());
        QCOMPARE(grid->horizontalHeader()->sortIndicatorSection(), speedSection);
        QCOMPARE(grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(child<QCheckBox>(w.get(), "chkTylkoBezRaportu")->isChecked());
        QVERIFY(w->gridModel()->onlySilent());
        w->close();
    }

    // A moment after a change the layout is on disk, so a server that is killed keeps it too.
    void aChangeIsKeptWithoutAClose() {
        auto w = makeWindow();
        w->resize(1111, 700);
        // The macro evaluates the expression again on each try, so the file is read anew, and
        // events run in between. The close comes after, so it cannot be what wrote the width.
        QTRY_COMPARE_WITH_TIMEOUT(IniFile(m_dir / "okno.ini").readString("TfrmMain", "Szerokosc", ""),
                                  std::string("1111"), 5000);
        w->close();
    }

    void aWindowThatWouldOpenOffTheScreenIsMovedOntoIt() {
        // From -3000 a width of 1200 ends near -1800, still left of a screen that starts at 0. The
        // size must survive the move, so the test needs a screen with at least 1200 by 600
        // available.
        IniFile(m_dir / "okno.ini")
            .replaceSection("TfrmMain", {{"X", "-3000"}, {"Y", "900"}, {"Szerokosc", "1200"}, {"Wysokosc", "600"}});
        auto w = makeWindow();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(w->size(), QSize(1200, 600));
        QVERIFY(screen.contains(QRect(w->pos(), w->size())));
        w->close();
    }
};

KESTA_QTEST(BeaconhallLayoutTest)
} // namespace window_layout_test
} // namespace
#include "window_layout_test.moc"
