/*
 * Drives the server's window end to end: simulated devices report over loopback, and the checks
 * read the buttons, lists and dialogs the operator would use. Each test first calls writeFiles,
 * which leaves settings and a saved table of two vehicles, and then makeWindow, which starts the
 * window on them. Reports sent by spoof name WX1 but carry a device number other than the bound
 * one, so they wait for a decision instead of changing the vehicle. Answers to the window's
 * questions come from m_op and the time from m_clock, which stands still here. Effects that arrive
 * later are awaited with timeouts.
 */
#include "Aktualne.h"
#include "DevicesWaitingWindow.h"
#include "SilentRemovalDialog.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_ServerWindow.h"
#include "positioning_devicesim.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "QtTestRegistry.h"
#include <filesystem>
#include <fstream>
#include <functional>

namespace {
namespace device_trust_window_test {

// Differs from the 0012A4FF00003B01 that writeFiles gives both vehicles, so a report for WX1 with
// this number comes from another device.
const std::string other = "DEADBEEF00000001";

// What the operator sees of device trust in Beaconhall's window: the counts of refusals, the
// devices waiting with their decision, and the removal of vehicles silent for days.
class DeviceTrustWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerWindowFolder> m_folder;
    // A queued answer serves one question: after a single No, the next click on the same button
    // goes through with nothing queued.
    FakeServerOperator m_op;
    // Silence is measured up to this moment: OLD1's last report, on 1 March at 10:00, is 84 days
    // old, and WX1's is half an hour old.
    FakeClock m_clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};

    // Two vehicles bound to devicesim's device: OLD1 silent since March, WX1 heard from today.
    void writeFiles(const std::string& settings = "") {
        // Settings given by a test are written straight after Port, so a key placed before their
        // first section header belongs to [Ustawienia].
        if (settings.empty())
            m_folder->writeSettings("[Historia]\r\nWlaczona=0\r\n");
        else
            std::ofstream(m_folder->path() / "serwer.ini") << "[Ustawienia]\r\nPort=" << freePort() << "\r\n"
                                                           << settings << "[Mapa]\r\nKafelki=\r\n";
        VehicleTable t;
        for (const auto& [name, opis] : std::vector<std::pair<const char*, const char*>>{
                 {"OLD1", "2024.03.01-10:00"}, {"WX1", "2024.05.24-10:00"}}) {
            VehicleRow r;
            r.NAZWA = name;
            r.OPIS = opis;
            r.LICENCJA = "0012A4FF00003B01";
            t.post(r);
        }
        SaveCurrentTable(t, ".");
    }

    std::unique_ptr<TfrmMain> makeWindow() {
        return m_folder->showWindow(m_clock, m_op, {QStringLiteral("start")});
    }

    template <typename T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no child %s", name);
        return c;
    }

    static void spoof(TfrmMain& w, const std::string& from, const std::string& device) {
        // The address after --from is the one the server sees, and the tests read it back from
        // column 6 of the list.
        const SimRun run =
            runDevicesim(w.listeningPort(), "--from " + from + " --registration WX1 --device-number " +
                                                device + " --vanish-after-frame 100 --limit 20000");
        // A failed check returns from this helper alone: the calling test is marked as failed but
        // runs on.
        QVERIFY2(run.devices.size() == 1, run.output.c_str());
    }

    static QStringList rowTexts(QTableWidget* table, int row) {
        QStringList texts;
        for (int c = 0; c < table->columnCount(); ++c)
            texts << table->item(row, c)->text();
        return texts;
    }

    static const VehicleRow* gridRow(TfrmMain& w, const std::string& name) {
        // The row is looked up anew at each call, so a waiting condition sees the model as it is
        // at that moment; the result is null while the vehicle is not in the grid.
        for (int r = 0; r < w.gridModel()->rowCount(); ++r)
            if (w.gridModel()->rowAt(r)->NAZWA == name) return w.gridModel()->rowAt(r);
        return nullptr;
    }

  private slots:
    void init() {
        m_folder = std::make_unique<ServerWindowFolder>("device_trust_window_test");
        // A fresh fake drops the questions, messages and answers of the previous test; the exact
        // counts below rely on that.
        m_op = FakeServerOperator();
    }
    // The window is a local of the test and is already destroyed here, so the folder outlives it.
    void cleanup() { m_folder.reset(); }

    void aDeviceWaitingIsShownAndAcceptedFromTheList() {
        writeFiles();
        auto w = makeWindow();
        QVERIFY(w->listening());
        auto* button = child<QPushButton>(w.get(), "btZatwierdzenia");
        auto* refusals = child<QLabel>(w.get(), "lbOdrzucone");
        QCOMPARE(button->text(), QStringLiteral("Do zatwierdzenia: 0"));
        QCOMPARE(refusals->text(),
                 QStringLiteral("Odrzucone: spoza sieci 0 · inne urządzenie 0 · ponad limit 0"));

        spoof(*w, "127.0.0.3", other);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Do zatwierdzenia: 1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            refusals->text(), QStringLiteral("Odrzucone: spoza sieci 0 · inne urządzenie 1 · ponad limit 0"),
            3000);
        // The refused report must leave the vehicle's row with its bound device; the number
        // changes only after the acceptance further down.
        QCOMPARE(gridRow(*w, "WX1")->LICENCJA, std::string("0012A4FF00003B01"));

        QTest::mouseClick(button, Qt::LeftButton);
        DevicesWaitingWindow* list = w->devicesWaitingWindow();
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->windowTitle(), QStringLiteral("Urządzenia do zatwierdzenia"));
        QTableWidget* table = list->table();
        QCOMPARE(table->rowCount(), 1);
        const QStringList texts = rowTexts(table, 0);
        // The columns are vehicle, bound device, waiting device and number of reports; column 4
        // holds a time taken from the test's clock.
        QCOMPARE(texts.mid(0, 4),
                 (QStringList{"WX1", "0012A4FF00003B01", QString::fromStdString(other), "1"}));
        QCOMPARE(texts[4], QStringLiteral("24-05-2024 10:30:00"));
        QCOMPARE(texts[6], QStringLiteral("127.0.0.3"));
        QVERIFY(!list->acceptButton()->isEnabled()); // nothing chosen yet

        // A second report of the same device counts on the same row; the chosen row stays chosen.
        table->selectRow(0);
        QVERIFY(list->acceptButton()->isEnabled());
        // A different address with the same device number shows that rows are told apart by
        // device: the count goes from 1 to 2 and the address is replaced.
        spoof(*w, "127.0.0.4", other);
        QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 3)->text(), QStringLiteral("2"), 5000);
        QCOMPARE(table->item(0, 6)->text(), QStringLiteral("127.0.0.4"));
        QVERIFY(list->acceptButton()->isEnabled());

        m_op.answers = {ServerOperator::Answer::No};
        QTest::mouseClick(list->acceptButton(), Qt::LeftButton);
        QCOMPARE(m_op.questions.size(), 1);
        QVERIFY(m_op.questions[0].startsWith(
            QStringLiteral("Zatwierdzić urządzenie DEADBEEF00000001 dla pojazdu WX1?")));
        // Nothing signals that a refusal to confirm had no effect, so the test gives a wrong
        // removal time to show before it counts the rows.
        QTest::qWait(300);
        QCOMPARE(table->rowCount(), 1);

        QTest::mouseClick(list->acceptButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            list->statusLabel()->text(),
            QStringLiteral("Zatwierdzono urządzenie DEADBEEF00000001 dla pojazdu WX1: jego "
                           "następny raport zostanie zapisany."),
            5000);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Do zatwierdzenia: 0"), 5000);
        // With no device left, the table gives way to the lbBrak label.
        QVERIFY(!table->isVisible());
        QVERIFY(child<QLabel>(list, "lbBrak")->isVisible());
        QVERIFY(m_op.errors.isEmpty());

        // Accepting is proved by the next report: the same device that was refused at the start
        // now gets its number into WX1's row.
        spoof(*w, "127.0.0.3", other);
        QTRY_VERIFY_WITH_TIMEOUT(gridRow(*w, "WX1") && gridRow(*w, "WX1")->LICENCJA == other, 5000);
    }

    void aRefusedDeviceLeavesTheList() {
        writeFiles();
        auto w = makeWindow();
        spoof(*w, "127.0.0.3", other);
        spoof(*w, "127.0.0.3", "DEADBEEF00000002");
        w->showDevicesWaiting();
        DevicesWaitingWindow* list = w->devicesWaitingWindow();
        QTRY_COMPARE_WITH_TIMEOUT(list->table()->rowCount(), 2, 5000);
        // Row 1 is the device that reported second; the question checked below names
        // DEADBEEF00000002, and the first device must be the one that stays.
        list->table()->selectRow(1);
        QTest::mouseClick(list->refuseButton(), Qt::LeftButton);
        QVERIFY(m_op.questions.last().startsWith(
            QStringLiteral("Odrzucić urządzenie DEADBEEF00000002 pojazdu WX1?")));
        QTRY_COMPARE_WITH_TIMEOUT(list->table()->rowCount(), 1, 5000);
        QCOMPARE(list->table()->item(0, 2)->text(), QString::fromStdString(other));
        QCOMPARE(child<QPushButton>(w.get(), "btZatwierdzenia")->text(),
                 QStringLiteral("Do zatwierdzenia: 1"));
    }

    void vehiclesSilentForDaysAreCountedConfirmedAndRemoved() {
        writeFiles();
        auto w = makeWindow();
        auto* action = w->findChild<QAction*>(QStringLiteral("actUsunBezRaportu"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("U&suń pojazdy bez raportu od … dni…"));
        action->trigger();
        SilentRemovalDialog* d = w->silentRemovalDialog();
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->windowTitle(), QStringLiteral("Usuń pojazdy bez raportu od … dni"));
        QCOMPARE(d->daysBox()->value(), 30);
        QCOMPARE(d->countLabel()->text(), QStringLiteral("Pojazdów do usunięcia: 1 z 2"));
        // OLD1's 84 days fall between the two limits: it counts at 30 days and not at 100, where
        // the button is disabled because there is nothing to remove.
        d->daysBox()->setValue(100);
        QCOMPARE(d->countLabel()->text(), QStringLiteral("Pojazdów do usunięcia: 0 z 2"));
        QVERIFY(!d->removeButton()->isEnabled());
        d->daysBox()->setValue(30);

        m_op.answers = {ServerOperator::Answer::No};
        QTest::mouseClick(d->removeButton(), Qt::LeftButton);
        QCOMPARE(m_op.questions.last(),
                 QStringLiteral(
                     "Usunąć z tabeli pojazdy bez raportu od ponad 30 dni (1)?\r\nTego nie można cofnąć."));
        // After the No the table must stay whole, so the test waits a moment before counting; the
        // dialog stays usable, as the next click goes to the same button.
        QTest::qWait(200);
        QCOMPARE(w->gridModel()->rowCount(), 2);

        QTest::mouseClick(d->removeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_op.messages.size(), 1, 5000);
        QCOMPARE(m_op.messages[0],
                 QStringLiteral("Usunięto z tabeli pojazdów bez raportu od ponad 30 dni: 1 (OLD1)."));
        QVERIFY(!d->isVisible());
        // The grid is awaited separately, since it may catch up later than the message to the
        // operator.
        QTRY_COMPARE_WITH_TIMEOUT(w->gridModel()->rowCount(), 1, 5000);
        QVERIFY(gridRow(*w, "WX1"));
    }

    void withoutTheBindingThereIsNoListToDecide() {
        // The leading key has no header of its own and so lands in [Ustawienia]; it turns the
        // binding off, and the button's tooltip has to name it.
        writeFiles("PowiazanieUrzadzen=0\r\n[Historia]\r\nWlaczona=0\r\n");
        auto w = makeWindow();
        auto* button = child<QPushButton>(w.get(), "btZatwierdzenia");
        QVERIFY(!button->isEnabled());
        QVERIFY(button->toolTip().contains(QStringLiteral("PowiazanieUrzadzen=0")));
        QVERIFY(!w->findChild<QAction*>(QStringLiteral("actOczekujace"))->isEnabled());
    }
};

KESTA_QTEST(DeviceTrustWindowTest)
} // namespace device_trust_window_test
} // namespace
#include "device_trust_window_test.moc"
