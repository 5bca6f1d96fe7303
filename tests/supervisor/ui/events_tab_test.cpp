// The tab "Zdarzenia" of Ringwarden's window: a recorder overdue at start is listed once, in bold and
// counted on the tab; a double-click opens its read history; "Potwierdź" keeps the note, over a
// restart too, which raises nothing again.
#include "EventsTab.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "ufrmHistoria.h"
#include "ufrmRingwarden.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "QtTestRegistry.h"

namespace {
namespace events_tab_test {

// Runs the event loop for 20 ms, so that the work a window leaves for after show() gets done
// before the test looks at it.
void idle() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

// The programme folder stands for the disk: it outlives a window, so opening a second one on it is
// a restart.
class EventsTabTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> pf;
    // The window gets the clock and the operator as plain pointers, so both must live longer than
    // any window. The tests keep their windows in locals, which are gone before init() replaces
    // these.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeOperator> op;

    std::unique_ptr<TfrmRingwarden> open() {
        RingwardenOptions options;
        options.programFolder = pf->root();
        options.clock = clock.get();
        options.op = op.get();
        auto w = std::make_unique<TfrmRingwarden>(options);
        w->show();
        idle();
        return w;
    }
    static QTabWidget* tabs(QWidget* w) { return w->findChild<QTabWidget*>(QStringLiteral("pcMain")); }
    // Looks the page up by its widget, so the test does not depend on the order of the tabs.
    static QString tabTitle(QWidget* w) {
        QTabWidget* t = tabs(w);
        return t->tabText(t->indexOf(w->findChild<QWidget*>(QStringLiteral("tsZdarzenia"))));
    }

  private slots:
    // Runs before each test. At 2026-03-10 with seven days allowed, MOD1 (read on 1 March, nine
    // days ago) is overdue, while MOD2 (3 March, exactly seven) is still within the limit.
    void init() {
        pf = std::make_unique<ProgramFolder>();
        clock = std::make_unique<FakeClock>(DateTime::fromParts(2026, 3, 10, 9, 30));
        op = std::make_unique<FakeOperator>();
        pf->writeIni("[database]\r\ninit=x\r\n[historia]\r\ndni_bez_odczytu=7\r\n");
        pf->vehicle("MOD1", "[config]\r\nstarttime=08:00:00\r\n[status]\r\nostakt=2026-03-01 08:05:00\r\n");
        pf->vehicle("MOD2", "[config]\r\nstarttime=08:00:00\r\n[status]\r\nostakt=2026-03-03 08:05:00\r\n");
    }

    void anOverdueRecorderListedCountedOpenedAndAcknowledged() {
        auto w = open();
        QCOMPARE(tabTitle(w.get()), QStringLiteral("Zdarzenia (1)"));
        EventList* list = w->eventsTab()->list();
        QCOMPARE(int(list->shownRows().size()), 1);
        const EventListRow& row = *list->shownRows()[0];
        QCOMPARE(row.vehicle, QStringLiteral("MOD1"));
        QCOMPARE(row.kind, QStringLiteral("zalegly"));
        QCOMPARE(row.what,
                 QStringLiteral("brak dobrego odczytu od 9 dni (ostatni 2026-03-01, dopuszczalne 7)"));
        QTableView* table = list->table();
        // Bold marks an event that is not yet acknowledged; the same cell is checked again after
        // the acknowledgement.
        QVERIFY(table->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(table->model()->index(0, EventListModel::Kind).data().toString(),
                 QStringLiteral("Zaległy odczyt"));

        // The day passes: MOD2 is overdue too, raised once.
        clock->set(DateTime::fromParts(2026, 3, 11, 0, 1));
        // The fake clock only changes the time the window reads. Real time must pass in the event
        // loop for the window to look at it again; MOD2 is then eight days old.
        QTest::qWait(1200);
        QCOMPARE(tabTitle(w.get()), QStringLiteral("Zdarzenia (2)"));
        // Both events are of the kind "zalegly", so the filter for "odczyt" must leave none. Index
        // 0 then lifts the filter.
        list->kindFilter()->setCurrentIndex(list->kindFilter()->findData(QStringLiteral("odczyt")));
        QCOMPARE(int(list->shownRows().size()), 0);
        list->kindFilter()->setCurrentIndex(0);
        list->vehicleFilter()->setCurrentIndex(list->vehicleFilter()->findText(QStringLiteral("MOD1")));
        QCOMPARE(int(list->shownRows().size()), 1);

        // A double-click opens the vehicle's read history.
        tabs(w.get())->setCurrentWidget(w->findChild<QWidget*>(QStringLiteral("tsZdarzenia")));
        idle();
        const QRect cell = table->visualRect(table->model()->index(0, 1));
        // An item view takes a double-click only on the item last pressed, so a plain click goes
        // first. Both go to the viewport, where the view receives its mouse events.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        auto* history = w->findChild<TfrmHistoria*>();
        QVERIFY(history);
        QCOMPARE(QString::fromStdString(history->autoName()), QStringLiteral("MOD1"));
        history->close();

        // The vehicle filter still stands at MOD1, so row 0 is its event.
        table->selectRow(0);
        // Answers in place of the window that would ask for the note and wait for a user.
        list->setAskNote(
            [](const QStringList&) -> std::optional<QString> { return QStringLiteral("modem w naprawie"); });
        QTest::mouseClick(list->acknowledgeButton(), Qt::LeftButton);
        // The tab counts the events not acknowledged: MOD2 remains.
        QCOMPARE(tabTitle(w.get()), QStringLiteral("Zdarzenia (1)"));
        QVERIFY(!table->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        w->close();
        w.reset();

        auto again = open();
        QCOMPARE(tabTitle(again.get()), QStringLiteral("Zdarzenia (1)"));
        EventList* after = again->eventsTab()->list();
        // Two rows, not four: the new window reads back the stored events and adds no second one
        // for the same overdue reads.
        QCOMPARE(int(after->shownRows().size()), 2);
        for (const EventListRow* r : after->shownRows())
            if (r->vehicle == QLatin1String("MOD1"))
                QCOMPARE(r->acknowledgedNote, QStringLiteral("modem w naprawie"));
    }
};

} // namespace events_tab_test
} // namespace

using events_tab_test::EventsTabTest;
KESTA_QTEST(EventsTabTest)
#include "events_tab_test.moc"
