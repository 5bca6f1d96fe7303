#include "GridMouse.h"
#include "IniFile.h"
#include "WindowLayout.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "ufrmRingwarden.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "QtTestRegistry.h"
#include <filesystem>

namespace {
namespace ringwarden_layout_test {

namespace fs = std::filesystem;

// Ringwarden's window opens as the operator left it, from okno.ini beside Ringwarden.ini; without
// that file it opens wide enough for every column on the office's screen.
class RingwardenLayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> pf;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeOperator> op;

    std::unique_ptr<TfrmRingwarden> open() {
        RingwardenOptions options;
        options.programFolder = pf->root();
        options.clock = clock.get();
        options.op = op.get();
        auto w = std::make_unique<TfrmRingwarden>(options);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get())) qFatal("not shown");
        QTest::qWait(20);
        return w;
    }

    static QTableView* grid(QWidget* w) { return w->findChild<QTableView*>(QStringLiteral("grdDane")); }

  private slots:
    void init() {
        pf = std::make_unique<ProgramFolder>();
        clock = std::make_unique<FakeClock>(DateTime::fromParts(2024, 5, 6, 7, 8, 9));
        op = std::make_unique<FakeOperator>();
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\ntelefon=+48600100200300\r\n");
        pf->vehicle("WX12345", "[config]\r\ntelefon=600100200\r\n");
    }

    // Every column in view without scrolling, the window centred on the screen.
    void withoutTheFileEveryColumnIsInView() {
        auto w = open();
        QVERIFY(grid(w.get())->isVisible());
        QCOMPARE(grid(w.get())->horizontalScrollBar()->maximum(), 0);
        QVERIFY(w->width() > 737);
        QCOMPARE(w->height(), 691);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(screen.contains(w->frameGeometry()));
        // Centred as its client area is; the frame's edges make a few pixels.
        QVERIFY((w->frameGeometry().center() - screen.center()).manhattanLength() <= 8);
        QVERIFY(!fs::exists(pf->path("okno.ini")));
    }

    // Size, place and the widths dragged by hand come back at the next start; Ringwarden.ini never
    // holds them.
    void theLayoutIsKeptAcrossACloseAndAStart() {
        int dragged = 0;
        {
            auto w = open();
            w->resize(1100, 640);
            w->move(30, 20);
            dragColumnEdge(grid(w.get()), DaneModel::ColTelefon, 70);
            dragged = grid(w.get())->columnWidth(DaneModel::ColTelefon);
            op->answers.push_back(true);
            QVERIFY(w->close());
        }
        const IniFile layout(pf->path("okno.ini"));
        QCOMPARE(layout.readString("TfrmRingwarden", "Szerokosc", ""), std::string("1100"));
        QCOMPARE(layout.readString("TfrmRingwarden", "Kolumny", ""),
                 std::to_string(DaneModel::ColTelefon) + ":" + std::to_string(dragged));
        QVERIFY(!IniFile(pf->ini()).sectionExists("TfrmRingwarden"));
        auto w = open();
        QCOMPARE(w->size(), QSize(1100, 640));
        QCOMPARE(w->pos(), QPoint(30, 20));
        QCOMPARE(grid(w.get())->columnWidth(DaneModel::ColTelefon), dragged);
    }

    // A place kept from a larger or another screen is no place to open at.
    void aWindowThatWouldOpenOffTheScreenIsMovedOntoIt() {
        IniFile(pf->path("okno.ini"))
            .replaceSection("TfrmRingwarden", {{"X", "2900"}, {"Y", "1500"}, {"Szerokosc", "900"}, {"Wysokosc", "600"}});
        auto w = open();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(w->size(), QSize(900, 600));
        QVERIFY(screen.contains(QRect(w->pos(), w->size())));
    }

    void placesOnTheScreens_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("on the screen") << QRect(100, 50, 800, 600) << QRect(100, 50, 800, 600);
        QTest::newRow("partly off the right, title in reach") << QRect(1200, 50, 800, 600) << QRect(1200, 50, 800, 600);
        QTest::newRow("off the right") << QRect(1300, 50, 800, 600) << QRect(566, 50, 800, 600);
        QTest::newRow("above the top") << QRect(100, -20, 800, 600) << QRect(100, 0, 800, 600);
        QTest::newRow("below the bottom") << QRect(100, 760, 800, 600) << QRect(100, 168, 800, 600);
        QTest::newRow("on the second screen") << QRect(1500, 100, 800, 600) << QRect(1500, 100, 800, 600);
        QTest::newRow("where a screen was") << QRect(4000, 100, 800, 600) << QRect(1366 + 1920 - 800, 100, 800, 600);
        QTest::newRow("larger than the screen") << QRect(-50, -50, 3000, 2000) << QRect(0, 0, 1366, 768);
    }

    void placesOnTheScreens() {
        QFETCH(QRect, frame);
        QFETCH(QRect, placed);
        const QList<QRect> screens{QRect(0, 0, 1366, 768), QRect(1366, 0, 1920, 1080)};
        const QList<QRect> one{QRect(0, 0, 1366, 768)};
        const bool second = QTest::currentDataTag() == QByteArray("on the second screen") ||
                            QTest::currentDataTag() == QByteArray("where a screen was");
        QCOMPARE(WindowLayout::onScreens(frame, second ? screens : one), placed);
    }
};

KESTA_QTEST(RingwardenLayoutTest)
} // namespace ringwarden_layout_test
} // namespace
#include "ringwarden_layout_test.moc"
