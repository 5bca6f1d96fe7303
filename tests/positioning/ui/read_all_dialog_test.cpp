#include "Aktualne.h"
#include "IniFile.h"
#include "ufrmOdpytajWszystkie.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>
#include "QtTestRegistry.h"

namespace {
namespace read_all_dialog_test {

namespace fs = std::filesystem;

class ReadAllDialogTest : public QObject {
    Q_OBJECT

    fs::path m_dir;
    fs::path m_old;
    FakeServerOperator m_op;
    std::string m_file;

    std::unique_ptr<TfrmMain> makeWindow() {
        ServerSetup setup;
        setup.programFolder = m_dir;
        setup.op = &m_op;
        return std::make_unique<TfrmMain>(QStringList{}, setup);
    }

    // Clicks a button of the modal dialog once it is up.
    static void clickInDialog(TfrmMain& w, const char* button) {
        QTimer::singleShot(50, [&w, button] {
            auto* b = w.readAllDialog()->findChild<QPushButton*>(button);
            QVERIFY(b);
            QTest::mouseClick(b, Qt::LeftButton);
        });
    }

  private slots:
    void init() {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() / ("read_all_dialog_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        VehicleTable t;
        for (const char* name : {"WX1", "WX2"}) {
            VehicleRow r;
            r.NAZWA = name;
            r.ODCZYT = DateTime::fromParts(2024, 5, 23, 9, 30, 0);
            r.PROBA_ODCZYTU = DateTime::fromParts(2024, 5, 24, 9, 30, 0);
            r.LICZNIK_ODCZYTOW = 4;
            t.post(r);
        }
        SaveCurrentTable(t, ".");
        m_file = ReadWholeFile("Aktualne.txt");
    }

    void cleanup() {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    void dialogLooksAsDesigned() {
        TfrmOdpytajWszystkie d;
        QCOMPARE(d.windowTitle(), QString());
        QCOMPARE(d.size(), QSize(461, 192));
        auto* cancel = d.findChild<QPushButton*>("Button2");
        QVERIFY(cancel->isDefault());
        QCOMPARE(cancel->text(), QStringLiteral("Anuluj"));
        QCOMPARE(d.findChild<QPushButton*>("Button1")->text(), QStringLiteral("Wykonaj"));
        bool warned = false;
        for (auto* l : d.findChildren<QLabel*>())
            warned |= l->text() == QStringLiteral("Uwaga !");
        QVERIFY(warned);
    }

    void cancelChangesNothing() {
        auto w = makeWindow();
        QCOMPARE(w->gridModel()->rowCount(), 2);
        clickInDialog(*w, "Button2");
        QTest::mouseClick(w->findChild<QPushButton*>("btOdczytajTeraz"), Qt::LeftButton);
        QCOMPARE(w->gridModel()->index(0, 14).data().toInt(), 4);
        QCOMPARE(w->gridModel()->index(0, 13).data().toString(), QStringLiteral("23-05-2024 09:30:00"));
    }

    void executeEmptiesTheReadOutsButLeavesTheFile() {
        auto w = makeWindow();
        clickInDialog(*w, "Button1");
        QTest::mouseClick(w->findChild<QPushButton*>("btOdczytajTeraz"), Qt::LeftButton);
        QVERIFY(!w->readAllDialog()->isVisible());
        QTRY_COMPARE(w->gridModel()->index(1, 14).data().toInt(), 0);
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(w->gridModel()->index(r, 13).data().toString(), QString());
            QCOMPARE(w->gridModel()->index(r, 15).data().toString(), QString());
        }
        QCOMPARE(ReadWholeFile("Aktualne.txt"), m_file);
        QVERIFY(m_op.errors.isEmpty());
        // The operator is told what was done and, with the server stopped and "Odbieraj dane" off,
        // what it still needs.
        QTRY_COMPARE(m_op.messages.size(), 1);
        QCOMPARE(m_op.messages[0],
                 QStringLiteral("Zlecono odczyt wszystkich aut (2): każde pobierze dane przy swoim najbliższym "
                                "połączeniu.\r\nSerwer jest zatrzymany: pojazdy połączą się dopiero po "
                                "naciśnięciu Start.\r\nPole „Odbieraj dane” jest wyłączone: bez niego dane nie "
                                "będą pobierane."));
    }

    // "Wykonaj" waits for a session that holds the table lock, but the window thread does not: the
    // dialog stays open and the window keeps running its events until the holder lets go.
    void executeWaitsForAHeldLockWithoutHoldingUpTheWindow() {
        using namespace std::chrono_literals;
        auto w = makeWindow();
        TableLock& lock = w->tableLock();
        QVERIFY(lock.tryLock());
        bool heldAtCheck = false;
        bool openWhileHeld = false;
        int counterWhileHeld = -1;
        bool cancelOffered = true;
        bool openAfterEscape = false;
        std::promise<void> checked;
        // Once Wykonaj is pressed, the window's own events look at the dialog while the lock is held.
        QTimer::singleShot(50, [&] {
            QTest::mouseClick(w->readAllDialog()->findChild<QPushButton*>("Button1"), Qt::LeftButton);
            QTimer::singleShot(100, [&] {
                heldAtCheck = lock.isLocked();
                openWhileHeld = w->readAllDialog()->isVisible();
                counterWhileHeld = w->gridModel()->index(0, 14).data().toInt();
                // The reset asked for cannot be cancelled any more.
                cancelOffered = w->readAllDialog()->findChild<QPushButton*>("Button2")->isEnabled();
                QTest::keyClick(w->readAllDialog(), Qt::Key_Escape);
                openAfterEscape = w->readAllDialog()->isVisible();
                checked.set_value();
            });
        });
        // Released from another thread once the check ran, or after a long while: a window thread
        // stuck on the lock would come free then and the check would find the lock released.
        std::thread holder([&lock, done = checked.get_future()] {
            done.wait_for(60s);
            lock.unlock();
        });
        QTest::mouseClick(w->findChild<QPushButton*>("btOdczytajTeraz"), Qt::LeftButton);
        holder.join();
        QVERIFY(heldAtCheck);
        QVERIFY(openWhileHeld);
        QCOMPARE(counterWhileHeld, 4);
        QVERIFY(!cancelOffered);
        QVERIFY(openAfterEscape);
        QVERIFY(!w->readAllDialog()->isVisible());
        QTRY_COMPARE(w->gridModel()->index(0, 14).data().toInt(), 0);
        QVERIFY(!lock.isLocked());
    }
};

KESTA_QTEST(ReadAllDialogTest)
} // namespace read_all_dialog_test
} // namespace
#include "read_all_dialog_test.moc"
