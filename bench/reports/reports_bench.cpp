// Trips, visits and summaries against their bounds: a month of one vehicle reporting every 2 minutes
// (21,600 points) in memory; a day's summary of 1,000 vehicles and a month's of 100, read from each
// store; positions recorded by a real Beaconhall while a month's summary of 100 vehicles runs beside
// it as `Beaconhall --raport`.
// Usage: reports_bench [--sqlite-only] [--postgres CONNECTION] [--no-server] [--keep]
#include "BenchPaths.h"
#include "DaySummaries.h"
#include "PostgresHistoryStore.h"
#include "ReportBuilder.h"
#include "SqliteHistoryStore.h"
#include "Visits.h"

#include "reports_DrivenDay.h"

#ifdef BEACONHALL_PATH
#include "BeaconhallProcess.h"
#include "PositionWaits.h"
#endif

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The first day of the benchmark's month, local midnight.
const DateTime firstDay = DateTime::fromParts(2026, 3, 2);

// The clock is steady, so a change of the system time during a run can't distort a duration.
double msSince(SteadyClock::time_point t) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// Sorts its own copy, so the caller's runs keep their order. With an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0, as when no report
// finished.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A working day of a delivery van reporting every 2 minutes, from midnight to midnight: parked at
// night, six to ten trips of 5 to 30 km with stops between, some of them idling.
void workDay(DrivenDay& d, const DateTime& day, std::mt19937& rng) {
    const auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng);
    };
    // The end of the day is taken from the calendar, not as 24 hours after its start. In
    // Europe/Warsaw the benchmark's month contains the change to summer time on 29 March, and that
    // day lasts 23 hours.
    const Instant midnight = InstantFromLocal(day.addDays(1));
    // The van leaves between 06:00 and 06:59 on an ordinary day, as the minutes are cut to whole
    // ones from 0 to 59.
    d.stand(std::chrono::duration_cast<DrivenDay::Seconds>(6h + std::chrono::minutes(int(uniform(0, 60)))));
    int leg = 0;
    // The hour is checked only before a leg, so the last trip and its stop may run past 17 hours.
    // They have to end before midnight, because the closing stand lasts for whatever is left of
    // the day.
    while (d.now() < InstantFromLocal(day) + 17h) {
        const double km = uniform(5, 30);
        // The sign alternates, so the van goes out and comes back; the last argument changes every
        // two legs. Legs 0 to 3 give +, -, + and - with false, false, true and true. Each distance
        // is drawn anew, so a return leg seldom ends exactly where the outward one began.
        d.drive((leg % 2 ? -1 : 1) * km * 1000, uniform(40, 80), leg % 4 >= 2);
        // Stops last 10 to 44 whole minutes, and about three in ten are made with the second
        // argument true.
        d.stand(std::chrono::minutes(int(uniform(10, 45))), uniform(0, 1) < 0.3);
        ++leg;
    }
    d.stand(std::chrono::duration_cast<DrivenDay::Seconds>(midnight - d.now()));
}

std::vector<HistoryPoint> month(const std::string& vehicle, int days, std::uint32_t seed) {
    // The same seed gives the same month, so runs can be compared. One generator serves all the
    // days, which therefore differ from each other. The seed also shifts the starting latitude:
    // seed 1003 starts 3 * 0.01 degrees north of 52.2297.
    std::mt19937 rng(seed);
    DrivenDay d(InstantFromLocal(firstDay), 52.2297 + (seed % 10) * 0.01, 21.0122);
    d.vehicle = vehicle;
    // One point every two minutes makes 720 points in a day of 24 hours.
    d.every = 120s;
    for (int i = 0; i < days; ++i)
        workDay(d, firstDay.addDays(i), rng);
    // A member of a local object is not moved on return by itself; without std::move all the
    // points would be copied.
    return std::move(d.points);
}

std::vector<Place> places(int count) {
    std::vector<Place> out;
    // A fixed seed puts the places at the same positions in every run. The first field counts from
    // 1 while the names count from 0.
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i)
        out.push_back({i + 1, "Miejsce " + std::to_string(i),
                       52.2297 + std::uniform_real_distribution<double>(-0.3, 0.3)(rng),
                       21.0122 + std::uniform_real_distribution<double>(-0.4, 0.4)(rng), 300});
    return out;
}

void monthOfOneVehicle() {
    const auto points = month("WX1", 30, 1);
    const TripRules rules;
    // The index is built once, outside the timings, so the figure for visits covers the search
    // alone.
    const PlaceIndex index(places(200));
    std::vector<double> trips, visits, days;
    Movement m;
    for (int run = 0; run < 7; ++run) {
        auto t = SteadyClock::now();
        // The movement found here is the input of both later steps, so this one has to come first.
        // The input does not change between runs, and the counts printed below are those of the
        // last run.
        m = FindMovement(points, rules);
        trips.push_back(msSince(t));
        t = SteadyClock::now();
        const auto v = FindVisits(points, index, m, rules);
        visits.push_back(msSince(t));
        t = SteadyClock::now();
        DaySummaries s(DaySummaries::By::Vehicle);
        s.add("WX1", points, m, 60.0, rules);
        days.push_back(msSince(t));
    }
    std::printf("a month of one vehicle, %zu points: %zu trips, %zu stops\n", points.size(), m.trips.size(),
                m.stops.size());
    std::printf("  trips and stops: median %.1f ms, max %.1f ms (goal: at most 100 ms)\n", median(trips),
                *std::max_element(trips.begin(), trips.end()));
    std::printf("  visits to 200 places: median %.1f ms; summaries by day: median %.1f ms\n", median(visits),
                median(days));
}

// The fleet the store benchmarks read: 1,000 vehicles for one day (D0000..), 100 for a month (M000..).
void fill(HistoryStore& store) {
    // Points of successive vehicles share a batch, so a batch may end in the middle of a vehicle's
    // day. Each batch gets the next sequence number, starting at 1, and an empty batch uses up
    // none.
    std::vector<HistoryRecord> batch;
    std::uint64_t seq = 0;
    const auto flush = [&] {
        if (!batch.empty()) store.append(batch, {42, ++seq});
        batch.clear();
    };
    const auto add = [&](std::vector<HistoryPoint> points) {
        for (auto& p : points) {
            // Only the HistoryRecord part of the point is copied into the batch; what HistoryPoint
            // adds to it is not stored.
            batch.push_back(static_cast<HistoryRecord&>(p));
            if (batch.size() == 10000) flush();
        }
    };
    for (int v = 0; v < 1000; ++v) {
        char name[16];
        std::snprintf(name, sizeof name, "D%04d", v);
        // Seeds 1000 to 1999 serve the one-day vehicles and 5000 to 5099 the others, so no two
        // vehicles share a random sequence. Together they make about 1,000 * 720 + 100 * 21,600 =
        // 2.88 million records.
        add(month(name, 1, 1000 + v));
    }
    for (int v = 0; v < 100; ++v) {
        char name[16];
        std::snprintf(name, sizeof name, "M%03d", v);
        add(month(name, 30, 5000 + v));
    }
    // Writes what is left after the last full batch of 10,000.
    flush();
}

double summary(const std::function<std::unique_ptr<HistoryStore>()>& open, char prefix, int days) {
    // The time includes opening the store, reading its catalogue and listing its vehicles, since
    // each call opens a store of its own.
    const auto t = SteadyClock::now();
    auto store = open();
    const ReportContext context = ReportContext::From(store->catalog(), TripRules{});
    ReportBuilder builder(ReportKind::Days, context);
    const Instant from = InstantFromLocal(firstDay), to = InstantFromLocal(firstDay.addDays(days));
    // The first letter tells the two fleets apart: D for the day's summary, M for the month's.
    // Only the routes of the chosen fleet are read.
    for (const std::string& v : store->vehicles())
        if (v[0] == prefix) builder.add(v, store->route(v, from, to));
    // The table is built before the clock is read, so finishing the report counts too. The check
    // for no rows stops an empty store from passing as a very fast one.
    const std::size_t rows = builder.table().rows.size();
    const double ms = msSince(t);
    if (rows == 0) std::printf("  (no rows: the store is empty)\n");
    return ms;
}

void storeFigures(const char* what, const std::function<std::unique_ptr<HistoryStore>()>& writer,
                  const std::function<std::unique_ptr<HistoryStore>()>& reader) {
    auto t = SteadyClock::now();
    {
        // The store is destroyed at the end of this block, before the time is taken, so closing it
        // counts as writing, and the readers open only after it is closed.
        auto store = writer();
        fill(*store);
    }
    std::printf("%s: 2.88 million records written in %.0f s\n", what, msSince(t) / 1000);
    std::vector<double> day, monthRuns;
    // All three runs are printed rather than a median, so a slower first run with cold caches
    // stays visible.
    for (int run = 0; run < 3; ++run) {
        day.push_back(summary(reader, 'D', 1));
        monthRuns.push_back(summary(reader, 'M', 30));
    }
    std::printf("  a day's summary of 1,000 vehicles: %.2f / %.2f / %.2f s (goal: at most 2 s)\n",
                day[0] / 1000, day[1] / 1000, day[2] / 1000);
    std::printf("  a month's summary of 100 vehicles: %.2f / %.2f / %.2f s (goal: at most 5 s)\n",
                monthRuns[0] / 1000, monthRuns[1] / 1000, monthRuns[2] / 1000);
    // A process started later may write to the same output; the flush keeps these figures ahead of
    // its lines.
    std::fflush(stdout);
}

std::map<std::string, std::string> readState(const fs::path& file) {
    // Splits each line at its first "=", so a value may itself contain one. Lines without "=" are
    // skipped, and a repeated name keeps its last value.
    std::map<std::string, std::string> state;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            state[line.substr(0, eq)] = line.substr(eq + 1);
    return state;
}

void postgresFigures(std::string connection) {
    // The process number in the name keeps two benchmarks running at once from sharing a state
    // file.
    const fs::path state =
        fs::temp_directory_path() / ("kesta-reports-bench-" + std::to_string(::getpid()) + ".env");
    const std::string script = std::string("bash '") + KESTA_SOURCE_DIR + "/scripts/pg-test-cluster.sh' ";
    if (connection.empty()) {
        std::fflush(stdout);
        // A zero exit status is not enough: without the state file there is nothing to connect to,
        // and the benchmark goes on without PostgreSQL.
        if (std::system((script + "start '" + state.string() + "' durable").c_str()) != 0 ||
            !fs::exists(state)) {
            std::printf("PostgreSQL: no throwaway cluster (see above): skipped\n");
            return;
        }
        auto s = readState(state);
        // The string names the password file instead of carrying the password itself.
        connection = "host=" + s["KESTA_PG_HOST"] + " port=" + s["KESTA_PG_PORT"] +
                     " user=" + s["KESTA_PG_USER"] + " dbname=postgres passfile=" + s["KESTA_PG_PASSFILE"];
    }
    // An exception is printed and not passed on, so a cluster started above is still stopped below
    // and the remaining benchmarks run.
    try {
        storeFigures(
            "PostgreSQL",
            [&] { return std::make_unique<PostgresHistoryStore>(connection, "bench", StoreUse::Write); },
            [&] { return std::make_unique<PostgresHistoryStore>(connection, "", StoreUse::Read); });
    } catch (const std::exception& e) {
        std::printf("PostgreSQL: %s\n", e.what());
    }
    // The state file exists only if the cluster was started here; a server given with --postgres
    // is left running.
    if (fs::exists(state)) std::system((script + "stop '" + state.string() + "'").c_str());
}

#ifdef BEACONHALL_PATH
// Positions of 250 vehicles waited for by their devices: alone, and while `Beaconhall --raport
// podsumowanie wszystkie` reads a month of 100 vehicles again and again from the history the server
// writes into.
void positionsBesideAReport(const fs::path& filled) {
    const fs::path folder =
        fs::temp_directory_path() / ("reports_bench_server_" + std::to_string(::getpid()));
    // The server's data folder is the one holding the filled file, so its new positions go into
    // the same history that the reports read.
    BeaconhallProcess server(folder, "Odpytywac=0\r\nGodzina=-1\r\nKatalog=" + filled.parent_path().string() +
                                         "\r\n");
    const auto play = [&](const char* name) {
        const fs::path out = folder / name;
        const pid_t sim = spawnQuietly({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet",
                                        "250", "--connections", "1000", "--concurrency", "250"},
                                       folder, out.string());
        // The simulator must have ended before its output is parsed, or the waits would be
        // incomplete.
        waitForProcess(sim);
        return ReadPositionWaits(out.string());
    };
    const PositionWaits alone = play("alone.out");
    int reports = 0;
    std::vector<double> reportSeconds;
    // Only this flag is shared while both threads run. The count and the durations are written by
    // the reporter alone and read after the join, so they need no lock.
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        while (!stop) {
            const auto t = SteadyClock::now();
            const pid_t r =
                spawnQuietly({(folder / "Beaconhall").string(), "--raport", "podsumowanie", "wszystkie",
                              firstDay.isoDate(), firstDay.addDays(29).isoDate(), "dni.csv"},
                             folder, (folder / "raport.out").string());
            // A report that fails is not counted and its time is dropped; the loop simply starts
            // the next one.
            if (WEXITSTATUS(waitForProcess(r)) == 0) {
                ++reports;
                reportSeconds.push_back(msSince(t) / 1000);
            }
        }
    });
    const PositionWaits beside = play("beside.out");
    // The flag is looked at between reports only, so the join waits for the one in progress, which
    // may finish after the last position.
    stop = true;
    reporter.join();
    std::printf("positions of 250 vehicles, 1,000 frames, the server's history in that SQLite file:\n");
    std::printf("  alone: p50 %.0f ms, p99 %.0f ms, %d lost\n", percentile(alone.ms, 0.5),
                percentile(alone.ms, 0.99), alone.lost);
    std::printf("  beside %d reports of the fleet's month (1,100 vehicles; median %.1f s each): p50 %.0f ms, "
                "p99 %.0f "
                "ms, %d lost (goal: p99 at most 200 ms)\n",
                reports, median(reportSeconds), percentile(beside.ms, 0.5), percentile(beside.ms, 0.99),
                beside.lost);
    fs::remove_all(folder);
}
#endif

} // namespace

int main(int argc, char** argv) {
    bool postgres = true, server = true, keep = false;
    std::string connection;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sqlite-only")
            postgres = false;
        else if (a == "--no-server")
            server = false;
        else if (a == "--keep")
            keep = true;
        else if (a == "--postgres" && i + 1 < argc)
            connection = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: reports_bench [--sqlite-only] [--postgres CONNECTION] [--no-server] [--keep]\n");
            return 2;
        }
    }
    // Must come before the first InstantFromLocal, as the days of the fleet begin at local
    // midnight. A zone set by the user is kept, and tzset makes the C library read the variable.
    if (!std::getenv("TZ")) ::setenv("TZ", "Europe/Warsaw", 1);
    ::tzset();
    monthOfOneVehicle();
    std::fflush(stdout);
    const fs::path folder = fs::temp_directory_path() / ("reports_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "Historia.sqlite";
    // The writer and the readers open the same file. It has to be filled before the server
    // benchmark, which works on it further down.
    storeFigures(
        "SQLite", [&] { return std::make_unique<SqliteHistoryStore>(file, "bench", StoreUse::Write); },
        [&] { return std::make_unique<SqliteHistoryStore>(file, "", StoreUse::Read); });
    if (postgres) postgresFigures(connection);
#ifdef BEACONHALL_PATH
    if (server) positionsBesideAReport(file);
#endif
    // Removed last, since the server benchmark still needs the file; --keep leaves it for
    // inspection.
    if (!keep) fs::remove_all(folder);
    return 0;
}
