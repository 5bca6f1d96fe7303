// The events in the server's window: real devices fall silent and speed against a server whose
// clock the test moves; the button counts what waits, the list shows it newest first and in bold,
// filters by kind and vehicle, acknowledges with the operator's note (kept over a restart), shows an
// event on the map, and the tray's notice tells of it.
#include "EventAlerts.h"
#include "EventsWindow.h"
#include "MapView.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"
#include "positioning_ServerWindow.h"
#include "positioning_devicesim.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "QtTestRegistry.h"

#include <fstream>

namespace {
namespace events_window_test {

using namespace std::chrono_literals;

// Each test makes its own folder and opens a window on it, while the clock and the fake operator
// are members shared through pointers. The folder is declared before the window, so it is
// destroyed after it. Time on m_clock moves when a test advances it, whereas the waits run in real
// time.
class EventsWindowTest : public QObject {
    Q_OBJECT

    FakeClock m_clock{DateTime::fromParts(2026, 3, 2, 10, 0, 0)};
    // Unlike the clock, this is not renewed in init, so a test that checks the messages has to
    // clear them first.
    FakeServerOperator m_op;

    std::unique_ptr<TfrmMain> open(ServerWindowFolder& folder) {
        ServerSetup setup;
        setup.programFolder = folder.path();
        setup.clock = &m_clock;
        setup.op = &m_op;
        // A short tick makes the server look for events soon after the clock is moved, so a minute
        // of silence takes the test a fraction of a second.
        setup.eventTick = 20ms;
        setup.timing.closingPause = 50ms;
        auto w = std::make_unique<TfrmMain>(QStringList{QStringLiteral("start")}, setup);
        w->show();
        // Later steps need a visible window to click in, so the run stops here instead of failing
        // at each of them.
        if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not shown");
        QTest::qWait(50);
        return w;
    }

    static void report(TfrmMain& w, const std::string& args) {
        // The arguments follow the common limit; the run is expected to simulate exactly one
        // device, and a failed check leaves this helper but not the calling test.
        const SimRun run = runDevicesim(w.listeningPort(), "--limit 20000 " + args);
        QCOMPARE(int(run.devices.size()), 1);
    }

    // Until the list has so many rows.
    static bool waitForRows(EventsWindow* events, int rows) {
        // More rows than asked for also end the wait, so the callers check the exact number
        // afterwards; false means that 20 seconds passed without enough rows.
        return QTest::qWaitFor([&] { return events->list()->model()->rowCount() >= rows; }, 20000);
    }

  private slots:
    // A test leaves the clock advanced, so each one starts again from 10:00:00.
    void init() { m_clock.set(DateTime::fromParts(2026, 3, 2, 10, 0, 0)); }

    void countedListedAcknowledgedAndKeptOverARestart() {
        ServerWindowFolder folder("events_window");
        // One minute without a report counts as silence, and the tray is limited to events of the
        // kind cisza, which is why its notice later counts two of the three events.
        folder.writeSettings("BezRaportuMinut=1\r\n[Historia]\r\nSerwer=test:1\r\n[Zdarzenia]\r\n"
                             "Powiadomienia=cisza\r\n");
        auto w = open(folder);
        QVERIFY(w->listening());
        EventsWindow* events = w->eventsWindow();
        QVERIFY(events);
        QPushButton* button = w->eventsButton();
        QCOMPARE(button->text(), QStringLiteral("Zdarzenia"));
        QVERIFY(!button->font().bold());

        // The position is given because the map is later checked against it; with speed 0 this
        // vehicle adds no speeding event.
        report(*w, "--registration WX1 --speed 0 --position 52.2297,21.0122");
        report(*w, "--registration WX2 --speed 9000 --speed-limit 50");
        m_clock.advance(10);
        // Speeds are passed in hundredths of km/h: 9650 is listed as 96,5 km/h. The two reports of
        // WX2 make one speeding event, which shows the higher value and not the first 90 km/h.
        report(*w, "--registration WX2 --speed 9650 --speed-limit 50");
        QVERIFY(waitForRows(events, 1));
        // The clock now stands at 10:01:20, which is 80 seconds after WX1's report and 70 after
        // WX2's last one, so both are beyond the 60-second limit.
        m_clock.advance(70); // WX1 and WX2 silent past the minute
        QVERIFY(waitForRows(events, 3));
        QCOMPARE(button->text(), QStringLiteral("Zdarzenia (3)"));
        QVERIFY(button->font().bold());
        // The tray tells of the silences only, the kind chosen.
        QCOMPARE(w->eventAlerts()->lastTitle(), QStringLiteral("Nowe zdarzenia: 2"));
        QVERIFY2(w->eventAlerts()->lastText().contains(
                     QStringLiteral("WX1: Cisza – brak raportów dłużej niż 1 min")),
                 qPrintable(w->eventAlerts()->lastText()));

        w->findChild<QAction*>(QStringLiteral("actZdarzenia"))->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(events));
        EventList* list = events->list();
        QTableView* table = list->table();
        // Joining vehicle and kind in the order shown lets one comparison check the order, the
        // content and the filters together.
        const auto shown = [&] {
            QStringList rows;
            for (const EventListRow* r : list->shownRows())
                rows << r->vehicle + QLatin1Char(' ') + r->kind;
            return rows.join(QStringLiteral(", "));
        };
        // Newest first by their start: a silence begins at the vehicle's last report.
        QCOMPARE(shown(), QStringLiteral("WX2 cisza, WX1 cisza, WX2 predkosc"));
        QVERIFY(table->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(list->countLabel()->text(), QStringLiteral("Niepotwierdzone: 3"));
        QCOMPARE(table->model()->index(2, EventListModel::What).data().toString(),
                 QStringLiteral("96,5 km/h przy ograniczeniu 50 km/h"));

        list->kindFilter()->setCurrentIndex(list->kindFilter()->findData(QStringLiteral("cisza")));
        QCOMPARE(shown(), QStringLiteral("WX2 cisza, WX1 cisza"));
        // The vehicle filter works on top of the kind filter, leaving one row; row 0 is WX1's
        // silence from here until the window closes.
        list->vehicleFilter()->setCurrentIndex(list->vehicleFilter()->findText(QStringLiteral("WX1")));
        QCOMPARE(shown(), QStringLiteral("WX1 cisza"));

        // Acknowledged with a note: no longer bold, no longer counted.
        QVERIFY(!list->acknowledgeButton()->isEnabled());
        table->selectRow(0);
        QVERIFY(list->acknowledgeButton()->isEnabled());
        QStringList asked;
        // Supplies the note in place of asking the operator and records which events were named.
        // The lambda refers to the local asked, which outlives the window reset further down.
        list->setAskNote([&](const QStringList& chosen) -> std::optional<QString> {
            asked = chosen;
            return QStringLiteral("kierowca: brak zasięgu");
        });
        QTest::mouseClick(list->acknowledgeButton(), Qt::LeftButton);
        // The acknowledgement takes effect later than the click, so the test waits for the count
        // to fall from 3 to 2; the row itself stays in the list.
        QVERIFY(QTest::qWaitFor([&] { return list->model()->unacknowledged() == 2; }, 10000));
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].endsWith(QStringLiteral(" WX1: Cisza – brak raportów dłużej niż 1 min")),
                 qPrintable(asked[0]));
        QCOMPARE(button->text(), QStringLiteral("Zdarzenia (2)"));
        QVERIFY(!table->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(table->model()
                    ->index(0, EventListModel::Acknowledged)
                    .data()
                    .toString()
                    .endsWith(QStringLiteral(": kierowca: brak zasięgu")));

        // A double-click puts the event on the map, marked.
        const QRect cell = table->visualRect(table->model()->index(0, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        // One marker shows that the map holds the chosen event alone, and its id must be the
        // selected one. The centre may differ from the simulated latitude by less than 0.001
        // degree, about 110 metres.
        QCOMPARE(events->map()->markers().size(), 1);
        QCOMPARE(events->map()->markers()[0].label, QStringLiteral("WX1"));
        QCOMPARE(events->map()->selected(), events->map()->markers()[0].id);
        QVERIFY(std::abs(events->map()->centre().lat - 52.2297) < 1e-3);
        w->close();
        // The first window is destroyed before the folder is opened again, so what the second one
        // shows can come only from what was kept there.
        w.reset();

        // Started again: the acknowledgement stays, and so do the events still open.
        m_clock.advance(30);
        auto again = open(folder);
        EventsWindow* after = again->eventsWindow();
        // The kept events are loaded after the window opens; counting rows before isLoaded could
        // see an incomplete list.
        QVERIFY(QTest::qWaitFor([&] { return after->isLoaded(); }, 10000));
        // Both vehicles are still silent, yet the count stays at 3: their open silences are
        // carried on and not entered a second time.
        QCOMPARE(after->list()->model()->rowCount(), 3);
        QCOMPARE(after->list()->model()->unacknowledged(), 2);
        QCOMPARE(again->eventsButton()->text(), QStringLiteral("Zdarzenia (2)"));
        bool found = false;
        for (const EventListRow* r : after->list()->shownRows())
            if (r->vehicle == QLatin1String("WX1")) {
                found = true;
                QCOMPARE(r->acknowledgedNote, QStringLiteral("kierowca: brak zasięgu"));
            }
        // Without this check the loop would pass unnoticed if WX1's event were absent.
        QVERIFY(found);
    }

    // A peer outside the allowed networks names no vehicle: its event is listed without one, and the
    // vehicle filter offers no empty name.
    void aRefusedPeerIsListedWithoutAVehicle() {
        ServerWindowFolder folder("events_window_refused");
        std::ofstream(folder.path() / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << freePort()
            << "\r\nDozwoloneSieci=127.0.0.1/32\r\n[Mapa]\r\nKafelki=\r\n"
            << "[Historia]\r\nSerwer=test:1\r\n";
        auto w = open(folder);
        QVERIFY(w->listening());
        // The one device counted here is the simulated one; it says nothing of its report being
        // accepted, as the event below shows the connection was refused.
        QCOMPARE(int(runDevicesim(w->listeningPort(), "--from 127.0.0.3 --registration OUT1 --limit 20000")
                         .devices.size()),
                 1);
        EventsWindow* events = w->eventsWindow();
        QVERIFY(waitForRows(events, 1));
        w->findChild<QAction*>(QStringLiteral("actZdarzenia"))->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(events));
        EventList* list = events->list();
        QCOMPARE(list->model()->rowCount(), 1);
        const QAbstractItemModel* rows = list->table()->model();
        // The refusal is based on the address, so OUT1 does not appear although the device was
        // started with that registration.
        QCOMPARE(rows->index(0, EventListModel::Vehicle).data().toString(), QString());
        QCOMPARE(rows->index(0, EventListModel::What).data().toString(),
                 QStringLiteral("spoza dozwolonych sieci: połączenie z adresu 127.0.0.3 odrzucone"));
        QStringList offered;
        for (int i = 0; i < list->vehicleFilter()->count(); ++i)
            offered << list->vehicleFilter()->itemText(i);
        QCOMPARE(offered, (QStringList{QStringLiteral("Wszystkie pojazdy")}));
    }

    void offWithTheHistoryAndSaidWhy() {
        ServerWindowFolder folder("events_window_off");
        folder.writeSettings("[Historia]\r\nWlaczona=0\r\n");
        // Messages left by an earlier test would otherwise fail the next check, which wants a
        // start without any message: the reason is given in the button's tooltip.
        m_op.messages.clear();
        auto w = open(folder);
        QVERIFY2(m_op.messages.isEmpty(), qPrintable(m_op.messages.join(QLatin1Char('\n'))));
        // With the history off there is no events window at all, so the pointer is null and both
        // ways to open it are disabled.
        QVERIFY(!w->eventsWindow());
        QVERIFY(!w->eventsButton()->isEnabled());
        QVERIFY(w->eventsButton()->toolTip().contains(QStringLiteral("Wlaczona=0")));
        QVERIFY(!w->findChild<QAction*>(QStringLiteral("actZdarzenia"))->isEnabled());
    }
};

} // namespace events_window_test
} // namespace

using events_window_test::EventsWindowTest;
// Used at global scope, the macro needs the plain class name, which the using declaration above
// brings out of the nested namespaces.
KESTA_QTEST(EventsWindowTest)
#include "events_window_test.moc"
