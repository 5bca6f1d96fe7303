#include "BeaconhallStress.h"

#include "Aktualne.h"
#include "DeviceLink.h"
#include "DeviceSimulator.h"
#include "FileIo.h"
#include "HistorySettings.h"
#include "PageTable.h"
#include "PositionFrame.h"
#include "SqliteHistoryStore.h"

#include <sqlite3.h>
#include <zip.h>

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// A fresh data folder now and then keeps Aktualne.txt small, so a round stays short.
constexpr int RoundsPerDataFolder = 100;
// Registrations fill all eight bytes of the frame: 'K', the round in five digits, the group, the index.
constexpr int RegistrationRounds = 100000;

struct Group {
    DeviceOptions options;
    std::chrono::milliseconds delay{0};
    std::vector<DeviceResult> results;
};

bool received(const DeviceResult& r, std::string_view command) {
    for (const std::string& c : r.commands)
        if (c.starts_with(command)) return true;
    return false;
}

// The download of a device with that many pages, as its archive must hold it.
std::string expectedImage(int pages) {
    std::string image(PageTable::ImageSize, '\xFF');
    for (int p = 0; p < pages; ++p)
        image.replace(static_cast<std::size_t>(p) * PageTable::PageSize, PageTable::PageSize,
                      PageData(p, false));
    return image;
}

// Empty when the archive is whole and holds image; else what is wrong.
std::string archiveFault(const fs::path& path, const std::string& image) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) return "does not open as a ZIP archive (libzip error " + std::to_string(error) + ")";
    std::string fault;
    zip_stat_t stat;
    if (zip_get_num_entries(archive, 0) != 1) {
        fault = "holds " + std::to_string(zip_get_num_entries(archive, 0)) + " entries";
    } else if (zip_stat_index(archive, 0, 0, &stat) != 0 || std::string(stat.name) != "SOURCE") {
        fault = "its entry is not SOURCE";
    } else {
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, 0, 0);
        const zip_int64_t read = file ? zip_fread(file, content.data(), content.size()) : -1;
        if (file) zip_fclose(file);
        if (read != static_cast<zip_int64_t>(content.size()))
            fault = "its entry cannot be read";
        else if (content != image)
            fault = "its entry differs from the pages sent";
    }
    zip_discard(archive);
    return fault;
}

// Same columns when the row is written out.
bool sameRow(const VehicleRow& a, const VehicleRow& b) {
    VehicleTable ta, tb;
    ta.post(a);
    tb.post(b);
    return AktualneText(ta) == AktualneText(tb);
}

class BeaconhallStress {
  public:
    explicit BeaconhallStress(const StressOptions& options)
        : m_opt(options), m_random(options.seed), m_program(options.work / "Beaconhall"),
          m_data(options.work / "dane") {}

    bool run() {
        const auto began = std::chrono::steady_clock::now();
        prepare();
        for (int round = 1; round <= m_opt.rounds; ++round) {
            if (!startServer(round)) break;
            playAndKill(round);
            check(round);
            if (round % RoundsPerDataFolder == 0) freshDataFolder();
        }
        m_tally.print(std::chrono::steady_clock::now() - began);
        return m_tally.ok();
    }

  private:
    void prepare() {
        fs::remove_all(m_opt.work);
        fs::create_directories(m_opt.work);
        fs::permissions(m_opt.work, fs::perms::owner_all); // also the program's runtime folder
        fs::copy_file(m_opt.program, m_program);
        m_port = FreePort();
        std::ofstream(m_opt.work / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << m_port
            << "\r\nOdpytywac=1\r\nKatalog=dane\r\n[Mapa]\r\nKafelki=\r\n";
    }

    void freshDataFolder() {
        fs::remove_all(m_data);
        for (const auto& entry : fs::directory_iterator(m_opt.work))
            if (entry.path().extension() == ".txt") fs::remove(entry.path());
        m_confirmedRows.clear();
        m_confirmedArchives.clear();
        m_checkedArchives.clear();
        m_leftovers.clear();
    }

    bool startServer(int round) {
        m_pid = StartProgram(m_program, {"start"}, m_opt.work, m_opt.work / "beaconhall.out");
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!Listening(m_port)) {
            if (!Alive(m_pid) || std::chrono::steady_clock::now() > until) {
                m_tally.fail(round, "Beaconhall did not start listening (see beaconhall.out)");
                KillNow(m_pid);
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (round > 1) m_tally.restart();
        // It listens only after start-up: what a crash left must be gone by now.
        bool clean = true;
        for (const fs::path& leftover : m_leftovers) {
            if (fs::exists(fs::symlink_status(leftover))) {
                m_tally.fail(round, "temporary file left after start-up: " + leftover.string());
                clean = false;
            }
        }
        m_tally.note("temp_files_removed_at_start", clean ? static_cast<int>(m_leftovers.size()) : 0);
        if (clean) m_tally.passed();
        m_leftovers.clear();
        return true;
    }

    Group group(int round, char kind, int fleet) {
        Group g;
        DeviceOptions& o = g.options;
        o.port = m_port;
        o.fleet = fleet;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "K%05d%c", round % RegistrationRounds, kind);
        o.prefix = prefix;
        o.limit = 60s;
        o.quiet = true;
        o.speedHundredths = std::uniform_int_distribution<int>(0, 15000)(m_random);
        o.distance = std::uniform_int_distribution<int>(0, 9999)(m_random);
        o.fuelValue = std::uniform_int_distribution<int>(0, 99)(m_random);
        // A device clock of its own: the frames the check expects are the frames sent, also when the
        // minute turns between building them here and the device sending them.
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        o.currentTime = false;
        o.year = utc.tm_year + 1900;
        o.month = utc.tm_mon + 1;
        o.day = utc.tm_mday;
        o.hour = utc.tm_hour;
        o.minute = std::uniform_int_distribution<int>(0, 59)(m_random);
        for (int i = 0; i < fleet; ++i) {
            const std::string reg = DeviceRegistration(o, i);
            m_frames[reg].push_back(BuildPositionFrame(o, reg));
        }
        return g;
    }

    void playAndKill(int round) {
        // Downloads (stored, then the delete command after the server's 10 s pause), positions only
        // (the device lets the download request go unanswered), and later frames of the same vehicles.
        std::vector<Group> groups;
        groups.push_back(group(round, 'D', std::uniform_int_distribution<int>(1, 2)(m_random)));
        groups.back().options.pages = std::uniform_int_distribution<int>(1, 6)(m_random);
        for (int i = 0; i < groups.back().options.fleet; ++i)
            m_pages[DeviceRegistration(groups.back().options, i)] = groups.back().options.pages;
        const int positions = std::uniform_int_distribution<int>(2, 5)(m_random);
        for (const auto& [kind, delay] : {std::pair{'P', 0}, std::pair{'P', 1500}}) {
            groups.push_back(group(round, kind, positions));
            groups.back().options.answerDownload = false;
            groups.back().delay = Between(m_random, 0, delay);
        }
        // Now and then a round lasts until the delete commands, the device's proof of a stored download.
        const bool longRound = std::uniform_int_distribution<int>(0, 19)(m_random) == 0;
        const auto killAfter = longRound ? Between(m_random, 11000, 13500) : Between(m_random, 0, 2500);
        m_tally.note(longRound ? "long_rounds" : "short_rounds");

        std::mutex mutex;
        std::condition_variable wake;
        bool killed = false;
        std::vector<std::thread> players;
        for (Group& g : groups) {
            players.emplace_back([&] {
                {
                    std::unique_lock lock(mutex);
                    if (wake.wait_for(lock, g.delay, [&] { return killed; })) return;
                }
                RunDevices(g.options, g.results);
            });
        }
        std::this_thread::sleep_for(killAfter);
        KillNow(m_pid);
        m_tally.kill();
        {
            const std::lock_guard lock(mutex);
            killed = true;
        }
        wake.notify_all();
        for (std::thread& t : players)
            t.join();

        // A command reaches the device only after the save before it is on disk.
        for (const Group& g : groups) {
            for (const DeviceResult& r : g.results) {
                if (received(r, "AD:")) m_confirmedRows.insert(r.registration);
                if (received(r, "DC:")) m_confirmedArchives.insert(r.registration);
            }
        }
    }

    void check(int round) {
        bool whole = true;
        auto fail = [&](const std::string& what) {
            m_tally.fail(round, what);
            whole = false;
        };
        VehicleTable table;
        const fs::path aktualne = AktualnePath(m_data);
        if (fs::exists(aktualne)) {
            try {
                ReadAktualneText(ReadWholeFile(aktualne), table);
            } catch (const std::exception& e) {
                fail(std::string("Aktualne.txt does not read: ") + e.what());
            }
        }
        for (const VehicleRow& row : table.rows()) {
            const auto frames = m_frames.find(row.NAZWA);
            bool known = false;
            if (frames != m_frames.end()) {
                for (const std::string& frame : frames->second) {
                    VehicleRow fromFrame = row;
                    DecodePosition(frame, fromFrame);
                    known = known || sameRow(fromFrame, row);
                }
            }
            if (!known) fail("row " + row.NAZWA + " is not one of the frames its device sent");
        }
        for (const std::string& reg : m_confirmedRows)
            if (!table.find(reg)) fail("confirmed vehicle " + reg + " missing from Aktualne.txt");

        std::set<std::string> archivedVehicles;
        std::error_code ec;
        for (fs::directory_iterator it(m_data, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".sve")) continue;
            const std::string reg = name.substr(0, 8);
            archivedVehicles.insert(reg);
            if (m_checkedArchives.contains(name)) continue;
            m_checkedArchives.insert(name);
            const auto pages = m_pages.find(reg);
            if (pages == m_pages.end()) {
                fail("archive " + name + " of no downloading vehicle");
                continue;
            }
            const std::string fault = archiveFault(it->path(), expectedImage(pages->second));
            if (!fault.empty())
                fail("archive " + name + ": " + fault);
            else
                m_tally.note("archives_found_whole");
        }
        for (const std::string& reg : m_confirmedArchives) {
            const VehicleRow* row = table.find(reg);
            if (!archivedVehicles.contains(reg)) fail("confirmed download of " + reg + " has no archive");
            if (!row || !row->ODCZYT || row->LICZNIK_ODCZYTOW.value_or(0) < 1)
                fail("confirmed download of " + reg + " not marked read in Aktualne.txt");
        }
        checkHistory(fail);
        m_tally.note("confirmed_rows_checked", static_cast<int>(m_confirmedRows.size()));
        m_tally.note("confirmed_downloads_checked", static_cast<int>(m_confirmedArchives.size()));

        for (const fs::path& folder : {m_opt.work, m_data})
            for (const std::string& name : TempFiles(folder))
                m_leftovers.insert(folder / name);
        m_tally.note("temp_files_left_by_kills", static_cast<int>(m_leftovers.size()));
        if (whole) m_tally.passed();
    }

    static int schemaVersion(const fs::path& file) {
        sqlite3* db = nullptr;
        int version = -1;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            try {
                version = SqliteSchemaVersion(db);
            } catch (const std::exception&) {
                // unreadable: the store's own reading says why
            }
        }
        sqlite3_close(db);
        return version;
    }

    // Every position a device saw confirmed is in the history, each record is one of the frames its
    // device sent, and none is there more often than it was sent.
    template <typename Fail> void checkHistory(Fail& fail) {
        const fs::path file = HistoryFile(m_data);
        if (!fs::exists(file)) {
            if (!m_confirmedRows.empty()) fail("no history after confirmed positions");
            return;
        }
        if (schemaVersion(file) == 0) {
            // Killed before its first start had made the tables: as good as no history, which the
            // next start sets up.
            if (!m_confirmedRows.empty()) fail("no history tables after confirmed positions");
            return;
        }
        std::map<std::string, std::vector<HistoryPoint>> kept;
        try {
            SqliteHistoryStore store(file, "killstress", StoreUse::Read);
            const Instant from = InstantNow() - std::chrono::hours(24), to = InstantNow() + std::chrono::hours(24);
            for (const std::string& vehicle : store.vehicles())
                kept[vehicle] = store.route(vehicle, from, to);
        } catch (const std::exception& e) {
            fail(std::string("the history does not read: ") + e.what());
            return;
        }
        for (const std::string& reg : m_confirmedRows)
            if (kept[reg].empty()) fail("confirmed position of " + reg + " missing from the history");
        for (const auto& [vehicle, points] : kept) {
            const auto frames = m_frames.find(vehicle);
            const std::size_t sent = frames == m_frames.end() ? 0 : frames->second.size();
            if (points.size() > sent)
                fail("history holds " + std::to_string(points.size()) + " positions of " + vehicle + ", sent " +
                     std::to_string(sent));
            for (const HistoryPoint& p : points) {
                bool known = false;
                for (std::size_t i = 0; i < sent && !known; ++i) {
                    VehicleRow row;
                    row.NAZWA = vehicle;
                    DecodePosition(frames->second[i], row);
                    known = RecordFromRow(row, p.received) == static_cast<const HistoryRecord&>(p);
                }
                if (!known) fail("history record of " + vehicle + " is not one of the frames its device sent");
            }
        }
        m_tally.note("history_records_checked", static_cast<int>(std::accumulate(
                                                    kept.begin(), kept.end(), std::size_t(0),
                                                    [](std::size_t n, const auto& v) { return n + v.second.size(); })));
    }

    const StressOptions& m_opt;
    std::mt19937_64 m_random;
    Tally m_tally{"beaconhall"};
    fs::path m_program, m_data;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::map<std::string, std::vector<std::string>> m_frames; // every frame each vehicle was given
    std::map<std::string, int> m_pages;                       // pages of each downloading vehicle
    std::set<std::string> m_confirmedRows;                    // position save seen by the device
    std::set<std::string> m_confirmedArchives;                // stored download seen by the device
    std::set<std::string> m_checkedArchives;                  // archives already found whole
    std::set<fs::path> m_leftovers;                           // temporary files after the last kill
};
} // namespace

bool RunBeaconhallStress(const StressOptions& options) {
    return BeaconhallStress(options).run();
}
