// The position history at a year's size: 100 vehicles reporting every 2 minutes for 365 days, about
// 26 million records, written through each store in batches of one transaction each; then the
// route of one vehicle for one day, read as the export reads it, and the disk taken per million
// records. SQLite in a folder of its own; PostgreSQL in a throwaway cluster started with
// scripts/pg-test-cluster.sh (durable: fsync on), or a server named with --postgres.
//
// Usage: history_bench [--days N (365)] [--vehicles N (100)] [--minutes N (2)] [--folder DIR]
//                      [--sqlite-only | --postgres-only] [--postgres CONNECTION] [--keep]
#include "BenchPaths.h"
#include "HistoryRecord.h"
#include "PostgresHistoryStore.h"
#include "SqliteHistoryStore.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

struct Plan {
    int days = 365;
    int vehicles = 100;
    int minutes = 2;
    fs::path folder = fs::temp_directory_path() / "kesta-history-bench";
    bool sqlite = true;
    bool postgres = true;
    std::string connection;
    bool keep = false;

    std::int64_t rows() const { return std::int64_t(days) * vehicles * (24 * 60 / minutes); }
};

// A generous guess of what one record takes on disk in either store, with its index and the log.
constexpr double bytesPerRowGuess = 400;

const Instant start = Instant(std::chrono::sys_days{std::chrono::year{2025} / 1 / 1});

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string vehicleName(int v) {
    char name[16];
    std::snprintf(name, sizeof name, "WX%05d", v + 1);
    return name;
}

// Each vehicle drives about and stands, its device's clock a minute behind.
class Fleet {
  public:
    explicit Fleet(int vehicles) : m_state(static_cast<std::size_t>(vehicles)) {
        for (std::size_t v = 0; v < m_state.size(); ++v) {
            m_state[v].lat = 50 + std::uniform_real_distribution<>(0, 4)(m_random);
            m_state[v].lon = 15 + std::uniform_real_distribution<>(0, 8)(m_random);
        }
    }
    HistoryRecord report(int v, Instant at) {
        State& s = m_state[static_cast<std::size_t>(v)];
        const bool moving = std::uniform_int_distribution<>(0, 2)(m_random) != 0;
        const double speed = moving ? std::uniform_real_distribution<>(5, 110)(m_random) : 0;
        s.lat += moving ? std::uniform_real_distribution<>(-0.02, 0.02)(m_random) : 0;
        s.lon += moving ? std::uniform_real_distribution<>(-0.03, 0.03)(m_random) : 0;
        s.distance = (s.distance + static_cast<int>(speed / 30 * 1000)) % 999900;
        HistoryRecord r;
        r.vehicle = vehicleName(v);
        r.received = at + std::chrono::microseconds(std::uniform_int_distribution<>(0, 999'999)(m_random));
        r.deviceTime = DateTime::fromSecondsSinceEpoch(
            std::chrono::floor<std::chrono::minutes>(at).time_since_epoch().count() * 60 - 60);
        r.latitude = std::round(s.lat * 1e7) / 1e7;
        r.longitude = std::round(s.lon * 1e7) / 1e7;
        r.speedKmh = std::round(speed * 100) / 100;
        r.speedLimitKmh = 90;
        r.driver = "K" + std::to_string(v % 50);
        r.gpsFix = std::uniform_int_distribution<>(0, 50)(m_random) != 0;
        r.engineOn = moving;
        r.fuel = "Sonda-" + std::to_string(std::uniform_int_distribution<>(0, 100)(m_random)) + " %";
        r.distanceM = s.distance / 100 * 100;
        return r;
    }

  private:
    struct State {
        double lat = 0;
        double lon = 0;
        int distance = 0;
    };
    std::vector<State> m_state;
    std::mt19937_64 m_random{20260301};
};

struct Figures {
    std::int64_t rows = 0;
    double writeSeconds = 0;
    double bytes = 0;
    std::vector<double> routeMs;
    double firstRouteMs = 0;
    std::size_t pointsPerRoute = 0;
    std::vector<double> coldRouteMs;
};

// Pushes the files' pages out of the system's cache (written first), as after a restart of the
// machine: what a route costs when it has to come from the disk.
void evict(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

// Writes the whole year in batches of one transaction each.
void generate(HistoryStore& store, const Plan& plan, Figures& f) {
    Fleet fleet(plan.vehicles);
    const auto began = Steady::now();
    const int ticksPerDay = 24 * 60 / plan.minutes;
    std::vector<HistoryRecord> batch;
    batch.reserve(10000);
    std::uint64_t seq = 0;
    auto lastReport = began;
    for (int day = 0; day < plan.days; ++day) {
        for (int tick = 0; tick < ticksPerDay; ++tick) {
            const Instant at = start + std::chrono::days(day) + std::chrono::minutes(tick * plan.minutes);
            for (int v = 0; v < plan.vehicles; ++v)
                batch.push_back(fleet.report(v, at));
            if (batch.size() >= 10000) {
                store.append(batch, {1, ++seq});
                f.rows += static_cast<std::int64_t>(batch.size());
                batch.clear();
            }
        }
        if (Steady::now() - lastReport > 30s) {
            lastReport = Steady::now();
            std::printf("  ... day %d of %d, %.1f M records, %.0f records/s\n", day + 1, plan.days,
                        f.rows / 1e6, f.rows / seconds(Steady::now() - began));
            std::fflush(stdout);
        }
    }
    if (!batch.empty()) {
        store.append(batch, {1, ++seq});
        f.rows += static_cast<std::int64_t>(batch.size());
    }
    f.writeSeconds = seconds(Steady::now() - began);
}

// One vehicle's day, as the export asks for it: a store opened afresh, then 100 more days.
void readRoutes(const std::function<std::unique_ptr<HistoryStore>()>& open, const Plan& plan, Figures& f) {
    std::mt19937 random(7);
    const auto day = [&] {
        return InstantFromLocal(LocalFromInstant(start).date().addDays(
            std::uniform_int_distribution<>(1, plan.days - 2)(random)));
    };
    auto store = open();
    const auto vehicle = [&] {
        return vehicleName(std::uniform_int_distribution<>(0, plan.vehicles - 1)(random));
    };
    const Instant firstDay = day();
    auto began = Steady::now();
    f.pointsPerRoute = store->route(vehicle(), firstDay, firstDay + 24h).size();
    f.firstRouteMs = seconds(Steady::now() - began) * 1000;
    for (int i = 0; i < 100; ++i) {
        const Instant d = day();
        const std::string v = vehicle();
        began = Steady::now();
        const auto points = store->route(v, d, d + 24h);
        f.routeMs.push_back(seconds(Steady::now() - began) * 1000);
        if (points.empty()) std::printf("  !! %s has no route on its day\n", v.c_str());
    }
    std::sort(f.routeMs.begin(), f.routeMs.end());
}

// The same with the files' pages out of the system's cache before each route, read through a
// store opened afresh.
void readColdRoutes(const std::function<std::unique_ptr<HistoryStore>()>& open,
                    const std::function<std::vector<fs::path>()>& files, const Plan& plan, Figures& f) {
    std::mt19937 random(11);
    for (int i = 0; i < 20; ++i) {
        const Instant d = InstantFromLocal(LocalFromInstant(start).date().addDays(
            std::uniform_int_distribution<>(1, plan.days - 2)(random)));
        const std::string v = vehicleName(std::uniform_int_distribution<>(0, plan.vehicles - 1)(random));
        evict(files());
        auto store = open();
        const auto began = Steady::now();
        store->route(v, d, d + 24h);
        f.coldRouteMs.push_back(seconds(Steady::now() - began) * 1000);
    }
    std::sort(f.coldRouteMs.begin(), f.coldRouteMs.end());
}

void print(const char* store, const Figures& f) {
    const auto at = [&](double q) {
        return f.routeMs[static_cast<std::size_t>(q * double(f.routeMs.size() - 1))];
    };
    std::printf("%s: %.2f M records written in %.0f s (%.0f records/s, batches of 10,000)\n", store,
                f.rows / 1e6, f.writeSeconds, f.rows / f.writeSeconds);
    std::printf(
        "%s: route of one vehicle for one day (%zu points): first %.1f ms after opening, then median %.2f "
        "ms, p95 %.2f ms, max %.2f ms (goal <= 50 ms)\n",
        store, f.pointsPerRoute, f.firstRouteMs, at(0.5), at(0.95), f.routeMs.back());
    if (!f.coldRouteMs.empty())
        std::printf(
            "%s: the same from the disk (its pages out of the system's cache): median %.1f ms, max %.1f "
            "ms\n",
            store, f.coldRouteMs[f.coldRouteMs.size() / 2], f.coldRouteMs.back());
    std::printf("%s: %.2f GB on disk, %.1f MB per million records\n", store, f.bytes / 1e9,
                f.bytes / 1e6 / (f.rows / 1e6));
    std::fflush(stdout);
}

double freeBytes(const fs::path& where) {
    struct statvfs s {};
    if (::statvfs(where.c_str(), &s) != 0) return 0;
    return double(s.f_bavail) * double(s.f_frsize);
}

bool enoughDisk(const fs::path& where, const Plan& plan, const char* what) {
    const double needed = plan.rows() * bytesPerRowGuess + 2e9;
    const double available = freeBytes(where);
    std::printf("%s: %.1f GB free in %s, about %.1f GB needed for %.2f M records\n", what, available / 1e9,
                where.c_str(), needed / 1e9, plan.rows() / 1e6);
    if (available < needed) {
        std::printf("%s: too little free disk: skipped (try --days %d)\n", what,
                    std::max(1, static_cast<int>(plan.days * (available - 2e9) / needed)));
        return false;
    }
    return true;
}

void benchSqlite(const Plan& plan) {
    fs::remove_all(plan.folder);
    fs::create_directories(plan.folder);
    if (!enoughDisk(plan.folder, plan, "SQLite")) return;
    const fs::path file = plan.folder / "Historia.sqlite";
    Figures f;
    {
        SqliteHistoryStore store(file, "bench", StoreUse::Write);
        generate(store, plan, f);
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    f.bytes = double(fs::file_size(file));
    std::error_code ec;
    if (fs::exists(fs::path(file.string() + "-wal")))
        f.bytes += double(fs::file_size(file.string() + "-wal", ec));
    const auto reader = [&] { return std::make_unique<SqliteHistoryStore>(file, "", StoreUse::Read); };
    readRoutes(reader, plan, f);
    readColdRoutes(
        reader, [&] { return filesUnder(plan.folder); }, plan, f);
    print("SQLite", f);
    if (!plan.keep) fs::remove_all(plan.folder);
}

std::map<std::string, std::string> readState(const fs::path& file) {
    std::map<std::string, std::string> state;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            state[line.substr(0, eq)] = line.substr(eq + 1);
    return state;
}

void benchPostgres(const Plan& plan) {
    std::string connection = plan.connection;
    const fs::path state =
        fs::temp_directory_path() / ("kesta-history-bench-" + std::to_string(::getpid()) + ".env");
    const std::string script = std::string("bash '") + KESTA_SOURCE_DIR + "/scripts/pg-test-cluster.sh' ";
    if (connection.empty()) {
        if (!enoughDisk("/tmp", plan, "PostgreSQL")) return;
        std::fflush(stdout);
        if (std::system((script + "start '" + state.string() + "' durable").c_str()) != 0 ||
            !fs::exists(state)) {
            std::printf("PostgreSQL: no throwaway cluster (see above): skipped\n");
            return;
        }
        auto s = readState(state);
        connection = "host=" + s["KESTA_PG_HOST"] + " port=" + s["KESTA_PG_PORT"] +
                     " user=" + s["KESTA_PG_USER"] + " dbname=postgres passfile=" + s["KESTA_PG_PASSFILE"];
    }
    try {
        Figures f;
        {
            PostgresHistoryStore store(connection, "bench", StoreUse::Write);
            generate(store, plan, f);
        }
        PGconn* c = PQconnectdb(connection.c_str());
        PQclear(PQexec(c, "VACUUM ANALYZE positions"));
        PQclear(PQexec(c, "CHECKPOINT"));
        PGresult* r =
            PQexec(c, "SELECT pg_total_relation_size('positions') + pg_total_relation_size('vehicles') + "
                      "pg_total_relation_size('servers')");
        f.bytes = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(r, 0, 0)) : 0;
        PQclear(r);
        PQfinish(c);
        const auto reader = [&] {
            return std::make_unique<PostgresHistoryStore>(connection, "", StoreUse::Read);
        };
        readRoutes(reader, plan, f);
        // Only a cluster of our own has files to push out; its own buffer pool (128 MB) stays.
        if (const auto s = readState(state); !s.empty())
            readColdRoutes(
                reader, [&] { return filesUnder(fs::path(s.at("KESTA_PG_DIR")) / "data" / "base"); }, plan,
                f);
        print("PostgreSQL", f);
    } catch (const std::exception& e) {
        std::printf("PostgreSQL: %s\n", e.what());
    }
    if (fs::exists(state)) std::system((script + "stop '" + state.string() + "'").c_str());
}

} // namespace

int main(int argc, char** argv) {
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--days")
            plan.days = std::max(3, std::atoi(next().c_str()));
        else if (a == "--vehicles")
            plan.vehicles = std::max(1, std::atoi(next().c_str()));
        else if (a == "--minutes")
            plan.minutes = std::clamp(std::atoi(next().c_str()), 1, 60);
        else if (a == "--folder")
            plan.folder = next();
        else if (a == "--sqlite-only")
            plan.postgres = false;
        else if (a == "--postgres-only")
            plan.sqlite = false;
        else if (a == "--postgres")
            plan.connection = next();
        else if (a == "--keep")
            plan.keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--days N] [--vehicles N] [--minutes N] [--folder DIR] "
                         "[--sqlite-only|--postgres-only] [--postgres CONNECTION] [--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    std::printf("history: %d vehicles every %d min for %d days = %.2f M records\n", plan.vehicles,
                plan.minutes, plan.days, plan.rows() / 1e6);
    std::fflush(stdout);
    try {
        if (plan.sqlite) benchSqlite(plan);
        if (plan.postgres) benchPostgres(plan);
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
