/*
 * Carries out the operator's command-line decisions about vehicles and their devices. The
 * arguments are checked first, then serwer.ini gives the data folder. Listing only reads the
 * bindings file; the other commands try to take the folder's lock. With the lock they change the
 * files themselves, and when another holder has it they post the command to that holder and wait
 * for its reply. Both ways produce a CommandAnswer, whose status becomes the exit status; wrong
 * arguments give 2.
 */
#include "DeviceCommand.h"

#include "Aktualne.h"
#include "Cp1250.h"
#include "DeviceTrust.h"
#include "FileIo.h"
#include "FolderLock.h"
#include "OneInstance.h"
#include "ServerSettings.h"

#include <QString>

#include <ostream>
#include <thread>

namespace fs = std::filesystem;

namespace {
namespace device_command {

const char* const usage =
    "Użycie:\n"
    "  Beaconhall --urzadzenia\n"
    "  Beaconhall --zatwierdz POJAZD [URZĄDZENIE]\n"
    "  Beaconhall --odrzuc POJAZD [URZĄDZENIE]\n"
    "  Beaconhall --usun-bez-raportu DNI   (DNI od 1 do 36500)\n"
    "URZĄDZENIE: 16 cyfr szesnastkowych, jak w kolumnie Licencja; potrzebny, gdy na decyzję\n"
    "czeka kilka urządzeń jednego pojazdu.\n";

// Only a status of 0 goes to standard output, so a script that captures it does not mistake a
// failure message for a result.
int told(std::ostream& out, std::ostream& err, const CommandAnswer& answer) {
    (answer.status == 0 ? out : err) << answer.text << "\n";
    return answer.status;
}

// The file as it is on disk, never set aside nor changed: a command line only reads it.
std::optional<DeviceBindings> readBindings(const fs::path& dataFolder, std::ostream& err) {
    try {
        const std::optional<std::string> bytes = ReadFileIfExists(DeviceBindingsPath(dataFolder));
        // No file means that nothing has been bound yet, which is a valid empty state and not an
        // error.
        if (!bytes) return DeviceBindings{};
        DeviceBindings::Read read = DeviceBindings::parse(*bytes);
        // One bad line is enough to stop. The commands write the whole file back, so going on with
        // the readable part would erase the unreadable lines from disk.
        if (!read.problems.empty()) {
            err << "Plik " << DeviceBindingsPath(dataFolder).string() << " nie jest w całości czytelny ("
                << read.problems.front() << "); serwer przy starcie zachowa go jako .bad i odczyta resztę.\n";
            return std::nullopt;
        }
        return std::move(read.bindings);
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return std::nullopt;
    }
}

int listWaiting(const fs::path& dataFolder, bool on, std::ostream& out, std::ostream& err) {
    // Only a notice: devices left on the list from earlier are still shown.
    if (!on) out << "Powiązanie pojazdów z urządzeniami jest wyłączone (serwer.ini: PowiazanieUrzadzen=0).\n";
    const std::optional<DeviceBindings> bindings = readBindings(dataFolder, err);
    if (!bindings) return 1;
    const std::vector<WaitingDevice> waiting = bindings->waiting();
    if (waiting.empty()) {
        out << "Brak urządzeń do zatwierdzenia.\n";
        return 0;
    }
    out << "Urządzenia do zatwierdzenia (" << waiting.size() << "):\n";
    out << "POJAZD\tURZĄDZENIE ZAPISANE\tNOWE URZĄDZENIE\tRAPORTÓW\tPIERWSZY RAPORT\tOSTATNI RAPORT\tADRES\n";
    for (const WaitingDevice& w : waiting)
        out << Utf8FromCp1250(w.vehicle) << "\t" << (w.bound.empty() ? "-" : w.bound) << "\t" << w.device
            << "\t" << w.reports << "\t" << w.firstSeen.isoDate() << " " << w.firstSeen.isoTime() << "\t"
            << w.lastSeen.isoDate() << " " << w.lastSeen.isoTime() << "\t" << w.address << "\n";
    return 0;
}

// With no server: the files changed here, the data folder's lock held.
CommandAnswer runDirectly(const ServerCommand& c, const fs::path& dataFolder, bool bindingsOn,
                          std::ostream& err) {
    const DateTime now = SystemClock().now();
    std::optional<DeviceBindings> bindings;
    // With binding switched off the file is neither read nor written, and removing silent vehicles
    // still works on the vehicle table alone.
    if (bindingsOn) {
        bindings = readBindings(dataFolder, err);
        if (!bindings) return {1, "Nic nie zmieniono."};
    }
    if (c.kind != "usun-bez-raportu") {
        if (!bindingsOn)
            return {1,
                    "Powiązanie pojazdów z urządzeniami jest wyłączone (serwer.ini: PowiazanieUrzadzen=0)."};
        const DeviceDecision d{c.kind == "zatwierdz" ? DeviceDecision::Kind::Accept
                                                     : DeviceDecision::Kind::Refuse,
                               c.args[0], c.args.size() > 1 ? c.args[1] : std::string()};
        // Decide works on the copy in memory, so a decision that fails leaves the file untouched.
        // A failed save throws and is reported by RunDeviceCommand.
        CommandAnswer answer = Decide(*bindings, d, now);
        if (answer.status == 0) SaveDeviceBindings(*bindings, dataFolder);
        return answer;
    }
    SilentRemoval removal;
    // Dereferenced without a check because RunDeviceCommand lets this command through only when
    // RemovalDays accepts the argument.
    removal.days = *RemovalDays(c.args[0]);
    VehicleTable table;
    // A missing table file leaves the table empty, so there is nothing to remove and nothing is
    // written.
    if (const std::optional<std::string> bytes = ReadFileIfExists(AktualnePath(dataFolder))) {
        try {
            ReadAktualneText(*bytes, table);
        } catch (const std::exception& e) {
            // Stops here because saving a partly read table would drop the rows after the damage.
            return {1, "Plik " + AktualnePath(dataFolder).string() + " nie jest w całości czytelny (" +
                           e.what() + "); nic nie usunięto."};
        }
    }
    // The names are collected before anything is erased, so the table does not change while it is
    // being examined.
    removal.removed = SilentVehicles(table, now, removal.days);
    if (removal.removed.empty()) return SilentRemovalAnswer(removal);
    for (const std::string& name : removal.removed) {
        table.erase(name);
        if (bindings) bindings->forget(name);
    }
    try {
        // The table goes first: if it cannot be written, the bindings file is not touched and
        // still matches the rows on disk. If only the second save fails, the rows are already
        // gone, and the error goes into the answer beside the names.
        SaveCurrentTable(table, dataFolder);
        if (bindings) SaveDeviceBindings(*bindings, dataFolder);
    } catch (const std::exception& e) {
        removal.error = e.what();
    }
    return SilentRemovalAnswer(removal);
}

// Beside a running server: handed to it, its answer awaited.
CommandAnswer handToServer(const ServerCommand& c, const fs::path& dataFolder,
                           const DeviceCommandWaits& waits) {
    PostCommand(dataFolder, c);
    // Looks for the answer before looking at the clock, so it looks at least once even with a zero
    // limit, and once more after the last sleep. The steady clock keeps the limit right when the
    // system time is changed.
    const auto waitFor = [&](std::chrono::milliseconds limit) -> std::optional<CommandAnswer> {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto answer = TakeCommandAnswer(dataFolder, c.id)) return answer;
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    if (auto answer = waitFor(waits.pickUp)) return *answer;
    // Withdrawing settles the race with a server that is just picking the command up. Success
    // means it was never taken, so the message can promise that nothing changed; otherwise the
    // server has it and the longer wait begins.
    if (WithdrawCommand(dataFolder, c.id))
        return {1, "Serwer obsługujący katalog " + dataFolder.string() + " nie odebrał polecenia w ciągu " +
                       std::to_string(waits.pickUp.count() / 1000) + " s; nic nie zmieniono."};
    // Taken: a large removal may take its while.
    if (auto answer = waitFor(waits.answer)) return *answer;
    // The outcome is unknown at this point, so the operator is told to check and not that the
    // command failed. The limit is shown in whole seconds: 1500 ms would read as 1.
    return {1, "Serwer odebrał polecenie, ale nie odpowiedział w ciągu " +
                   std::to_string(waits.answer.count() / 1000) +
                   " s; sprawdź wynik poleceniem Beaconhall --urzadzenia lub w oknie serwera."};
}

} // namespace device_command
} // namespace

using namespace device_command;

bool IsDeviceCommand(std::string_view option) {
    return option == DevicesOption || option == AcceptOption || option == RefuseOption ||
           option == RemoveSilentOption;
}

int RunDeviceCommand(std::string_view option, const std::vector<std::string>& args,
                     const fs::path& programFolder, std::ostream& out, std::ostream& err,
                     const DeviceCommandWaits& waits) {
    ServerCommand command;
    // The id ties the answer to this command, so the wait does not pick up the reply to another
    // one.
    command.id = NewCommandId();
    if (option == DevicesOption) {
        if (!args.empty()) {
            err << usage;
            return 2;
        }
    } else if (option == RemoveSilentOption) {
        // Checked before any file is opened, so a mistyped number of days ends with the usage text
        // and no side effects.
        if (args.size() != 1 || !RemovalDays(args[0])) {
            err << usage;
            return 2;
        }
        command.kind = "usun-bez-raportu";
        command.args = args;
    } else {
        if (args.empty() || args.size() > 2 || args[0].empty()) {
            err << usage;
            return 2;
        }
        // Any option not handled above and other than AcceptOption becomes a refusal, so the
        // caller must have asked IsDeviceCommand first.
        command.kind = option == AcceptOption ? "zatwierdz" : "odrzuc";
        // The registration as the frame and the file hold it; the device number as written.
        command.args.push_back(ToCp1250(QString::fromLocal8Bit(args[0].data(), qsizetype(args[0].size()))));
        if (args.size() > 1) command.args.push_back(args[1]);
    }

    ServerSettings settings;
    try {
        settings = ReadServerSettings(programFolder / "serwer.ini", false);
    } catch (const std::exception& e) {
        err << "Nie można odczytać pliku serwer.ini: " << e.what() << "\n";
        return 1;
    }
    const fs::path dataFolder = settings.Katalog;
    std::error_code ec;
    // The error_code form does not throw, so an unreadable path is reported the same way as a
    // missing folder.
    if (!fs::is_directory(dataFolder, ec)) {
        err << "Brak katalogu danych " << dataFolder.string()
            << " (serwer.ini: Katalog, względem bieżącego katalogu).\n";
        return 1;
    }
    // Answered before the lock is tried, so the list can be viewed while a server is running and
    // does not get in its way.
    if (option == DevicesOption) return listWaiting(dataFolder, settings.PowiazanieUrzadzen, out, err);

    // Declared outside the switch so that it lives until the function returns and covers the
    // direct changes below.
    FolderLock lock;
    switch (lock.take(dataFolder.string(), TOneInstance::runningExecutableFileName())) {
    // Without the lock the files must not be changed here, so the holder is asked to do it.
    case FolderLock::Outcome::HeldByAnother:
        try {
            return told(out, err, handToServer(command, dataFolder, waits));
        } catch (const std::exception& e) {
            err << e.what() << "\n";
            return 1;
        }
    case FolderLock::Outcome::Failed:
        err << "Nie można założyć blokady katalogu danych: " << lock.error() << "\n";
        return 1;
    case FolderLock::Outcome::Taken:
        break;
    }
    try {
        // Reached only with the lock taken. An exception from reading or saving ends as a message
        // and status 1.
        return told(out, err, runDirectly(command, dataFolder, settings.PowiazanieUrzadzen, err));
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
}
