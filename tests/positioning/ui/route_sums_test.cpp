// The route window sums a route as the reports do: distance and driving time of its trips by the
// trip rules, its stops; a parked vehicle's jitter adds nothing.
#include "ReportBuilder.h"
#include "RouteExport.h"
#include "RouteWindow.h"
#include "SqliteHistoryStore.h"

#include "reports_DrivenDay.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "QtTestRegistry.h"

namespace {
namespace route_sums_test {

using namespace std::chrono_literals;

// The expected figures come from ReportBuilder, fed with the same points the window reads back
// from SQLite, so the two sums are compared with each other rather than with typed constants
// alone.
class RouteSumsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::filesystem::path file() const {
        return std::filesystem::path(m_dir.path().toStdString()) / "Historia.sqlite";
    }

  private slots:
    void theWindowShowsTheTripsReportsFigures() {
        // The day starts at 07:00 local time on 1 March, inside the midnight-to-midnight range set
        // on the window below.
        DrivenDay day(InstantFromLocal(DateTime::fromParts(2026, 3, 1, 7, 0)));
        day.stand(30min);
        for (int i = 0; i < 10; ++i) // the receiver's jitter while parked: 60 m back and forth
            day.shift(i % 2 ? -60 : 60, 0).report(0, false).silent(60s);
        // Three drives of 12, 8 and 5 km make 25 km. The stands at the start, of 40 minutes and of
        // 20 minutes pass the 5-minute rule; the 2-minute one between the first two drives does
        // not, hence 3 stops.
        day.drive(12000, 60).stand(2min, true).drive(8000, 40).stand(40min).drive(5000, 50).stand(20min);
        {
            // The inner scope destroys the writing store before the window opens its own reading
            // one on the same file.
            SqliteHistoryStore store(file(), "test:1", StoreUse::Write);
            std::vector<HistoryRecord> batch(day.points.begin(), day.points.end());
            store.append(batch, {1, 1});
        }
        const FakeClock clock(DateTime::fromParts(2026, 3, 2, 9, 0));
        RouteWindow w([this] { return std::make_unique<SqliteHistoryStore>(file(), "test:1", StoreUse::Read); },
                      clock);
        w.setRange(DateTime::fromParts(2026, 3, 1), DateTime::fromParts(2026, 3, 2));
        w.selectVehicle("WX1");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w.findChild<QPushButton*>("btPokaz"), Qt::LeftButton);

        const ReportContext context;
        ReportBuilder trips(ReportKind::Trips, context);
        trips.add("WX1", day.points);
        const ReportTable t = trips.table();
        QCOMPARE(t.rows.size(), std::size_t(2));
        const double km = std::get<double>(t.total(6));
        const auto minutes =
            std::chrono::duration_cast<std::chrono::minutes>(std::get<Duration>(t.total(3))).count();
        // The ten jitter shifts of 60 m would add 0.6 km if counted, which is outside this
        // tolerance of 0.3 km.
        QVERIFY(std::abs(km - 25) < 0.3);
        const QString text = w.findChild<QLabel*>("lbPodsumowanie")->text();
        const QString expected =
            QStringLiteral("dystans: %1 km · jazda: %2 godz. %3 min · postojów ponad 5 min: 3")
                .arg(QString::fromStdString(DecimalText(km, 1, ',')))
                .arg(minutes / 60)
                .arg(minutes % 60);
        // Only the end is compared, because the label has other text before these sums.
        QVERIFY2(text.endsWith(expected), qPrintable(text + " / " + expected));

        // Shorter rules make the traffic light a stop too.
        TripRules quick;
        // 90 seconds lies below the 2-minute stand, so it becomes the fourth stop; the label gives
        // the limit in whole minutes, 1.
        quick.stopAfter = 90s;
        w.setTripRules(quick);
        QTest::mouseClick(w.findChild<QPushButton*>("btPokaz"), Qt::LeftButton);
        QVERIFY2(w.findChild<QLabel*>("lbPodsumowanie")->text().endsWith("postojów ponad 1 min: 4"),
                 qPrintable(w.findChild<QLabel*>("lbPodsumowanie")->text()));
    }
};

} // namespace route_sums_test
} // namespace

using route_sums_test::RouteSumsTest;
KESTA_QTEST(RouteSumsTest)
#include "route_sums_test.moc"
