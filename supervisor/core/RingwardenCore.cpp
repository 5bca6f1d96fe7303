/*
 * Runs the polling of vehicles behind the window. startUp has to come first: it reads the
 * settings, locks the data folder, loads ports and register and takes in results left by an
 * earlier run. At a tick the rows are copied from m_dane to m_work, the GPRS file and the
 * scheduler change that copy, and it then replaces the rows in m_dane. So m_work must be filled
 * before the scheduler is asked to change rows. Outcomes of reads gather in m_attempts until
 * recordAttempts writes them to the history and empties it. Problems met while nobody may be
 * watching go to standard error instead of a box.
 */
#include "RingwardenCore.h"

#include "Clock.h"
#include "Cp1250.h"
#include "DaneTips.h"
#include "FileIo.h"
#include "IniFile.h"
#include "OneInstance.h"
#include "SetAside.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The message's own first line stays as it is; the second tells the administrator where to look.
QString withFileAndFolder(const QString& message, const fs::path& file) {
    // For /srv/rw/Ringwarden.ini the added line reads "Plik: Ringwarden.ini, folder: /srv/rw".
    return message + QStringLiteral("\r\nPlik: %1, folder: %2")
                         .arg(QString::fromStdString(file.filename().string()),
                              QString::fromStdString(file.parent_path().string()));
}

// The text is decoded as UTF-8, so an exception meant for the operator must not carry Cp1250
// bytes.
QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

QString SingleInstanceMessage() {
    return QStringLiteral("W pamięci jest już uruchomiona jedna kopia programu.");
}

RingwardenCore::RingwardenCore(std::string programFolder, const Clock& clock, OperatorInterface& op,
                               QObject* parent)
    : QObject(parent), m_programFolder(std::move(programFolder)), m_clock(clock), m_op(op),
      m_scheduler(m_work, m_ports, m_systemPorts, m_programFolder) {
    // What the scheduler leaves in m_attempts waits there until recordAttempts is called, so a
    // call that collects results has to be followed by it.
    m_scheduler.setAttemptSink(&m_attempts);
    m_children.setClock(&m_clock); // a read's duration runs to the moment its reader is reaped
    m_timer.setObjectName(QStringLiteral("Timer"));
    // Connected but not started: the interval comes from the settings in startUp, and
    // btnRozpocznijClick starts the ticking.
    connect(&m_timer, &QTimer::timeout, this, &RingwardenCore::PollTick);
    // Ended readers are reaped within a second, ticking or not: no zombies while polling is stopped.
    m_reapTimer.setInterval(1000);
    connect(&m_reapTimer, &QTimer::timeout, this, [this] {
        m_children.reapAll();
        refreshToday();
    });
    m_reapTimer.start();
    // After a restart the last outcome stands in the vehicle's history, read from its end when its
    // tooltip is first wanted: start-up reads no history.
    // Any change of the register may make a recorder overdue or no longer so.
    const auto changed = [this] { m_overdueDue = true; };
    // The handlers only raise a flag. The check itself waits for the next checkOverdue, so many
    // changes in a row cost one check.
    connect(&m_dane, &QAbstractItemModel::modelReset, this, changed);
    connect(&m_dane, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&m_dane, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&m_dane, &QAbstractItemModel::dataChanged, this, changed);
    // Gives the code of the last history entry, or nothing when there is no entry or the history
    // cannot be read. The exception is caught here so that it does not pass into the model that
    // asked.
    m_dane.setLastResultLookup([this](const std::string& autoName) -> std::optional<int> {
        try {
            if (const auto last = LastHistoryEntry(historyFile(autoName))) return last->code;
        } catch (const std::exception& e) {
            reportOnce(e.what());
        }
        return std::nullopt;
    });
}

// Catches std::exception and its descendants. What the step did before it threw is not undone, so
// the order of work inside a step decides what a failure leaves behind.
template <class F> void RingwardenCore::reportErrors(F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        tellError(errorText(e));
    }
}

// Returns true when the text has been dealt with here, so the caller must show no box. That holds
// during startUp with autostart set; at other times it does nothing and returns false.
bool RingwardenCore::noteUnattended(const QString& text) {
    if (!m_unattendedStart) return false;
    m_startUpProblems << text;
    // The line ends are changed in a copy for the console; m_startUpProblems keeps the text as it
    // came.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::cerr << lines.toStdString() << std::endl;
    return true;
}

void RingwardenCore::tellInfo(const QString& text) {
    if (!noteUnattended(text)) m_op.ShowInfoMessage(text);
}

void RingwardenCore::tellError(const QString& text) {
    if (!noteUnattended(text)) m_op.showError(text);
}

// True means that start-up may go on, which includes the case where the lock could not be made at
// all. Only a lock held by another copy stops it. Needs m_settings, for both the folder and
// autostart.
bool RingwardenCore::takeDataFolderLock() {
    const std::string program = TOneInstance::runningExecutableFileName();
    switch (m_dataFolderLock.take(m_settings.destfolder, program)) {
    case FolderLock::Outcome::Taken:
        return true;
    case FolderLock::Outcome::Failed:
        // A folder that cannot hold the file cannot hold the logs either; that is said elsewhere.
        std::cerr << "Nie założono blokady katalogu danych: " << m_dataFolderLock.error() << std::endl;
        return true;
    case FolderLock::Outcome::HeldByAnother:
        break;
    }
    std::cerr << SingleInstanceMessage().toStdString() << " Katalog danych: " << m_settings.destfolder
              << std::endl;
    if (!m_settings.autostart) m_op.showPlainMessage(SingleInstanceMessage());
    return false;
}

// Returns false when the settings file is missing or unreadable, or when another copy holds the
// data folder; ports and register are then not loaded. Other troubles are reported and start-up
// goes on.
bool RingwardenCore::startUp() {
    const std::string iniPath = settingsFile();
    std::error_code ec;
    if (!fs::is_regular_file(iniPath, ec)) {
        m_op.ShowInfoMessage(withFileAndFolder(QStringLiteral("Brak pliku konfiguracyjnego!"), iniPath));
        return false;
    }
    m_isAdmin = false;
    try {
        m_settings = ReadSettings(iniPath, m_programFolder);
    } catch (const std::exception& e) {
        // Defaults in its place would lose the ports and the password at the first write.
        m_op.ShowInfoMessage(
            withFileAndFolder(QStringLiteral("Nie można odczytać pliku konfiguracyjnego!"), iniPath) +
            QStringLiteral("\r\n") + errorText(e));
        return false;
    }
    // From here to the end of loading, tellInfo and tellError collect their texts instead of
    // opening boxes if autostart is set. The two messages above are boxes in either case, because
    // autostart is not known before the settings are read.
    m_unattendedStart = m_settings.autostart;
    m_startUpProblems.clear();
    // Without a usable folder start-up still goes on, with no lock, no rows, no port logs and no
    // events.
    m_dataFolderUsable = ensureDataFolder();
    // Before anything is written: a second copy on this data folder would delete the first's port
    // logs and dial its vehicles.
    if (m_dataFolderUsable && !takeDataFolderLock()) {
        m_unattendedStart = false;
        return false;
    }
    // Has to come before SetPassword or any other write to the settings file, which would alter
    // the contents that are to be kept.
    if (!m_settings.problems.empty()) setAsideSettings();
    m_storedPassword = m_settings.init;
    m_history.configure(m_settings.destfolder, m_settings.dniPrzechowywania);
    openEvents();
    // No tick may run while ports and register are being loaded. With autostart, polling begins at
    // the end of this method.
    m_timer.stop();
    m_timer.setInterval(TimerInterval(m_settings.cyklMilisekundy));
    m_scheduler.setPeriods(
        {m_settings.malyOkresMinuty, m_settings.duzyOkresMinuty, m_settings.resetOkresMinuty});
    if (m_storedPassword.empty()) {
        // Unattended, the dialog would hold up polling; "Loguj jako Admin" asks for it later.
        if (!noteUnattended(QStringLiteral("Nie ustawiono hasła administratora: ustawi je pierwsze "
                                           "użycie „Loguj jako Admin”.")))
            SetPassword();
    }
    m_gprsFile = JoinPath(m_settings.destfolder, "Aktualne.txt");
    // Only one copy gets here, so these are leftovers of saves a crash cut short.
    RemoveAtomicLeftovers(m_programFolder,
                          [](std::string_view target) { return target == "Ringwarden.ini"; });
    if (m_dataFolderUsable) RemoveConfigLeftovers(m_settings.destfolder);
    // A failing step is reported and the next one still runs, so the window always comes up.
    std::vector<LeftoverResult> leftovers;
    // The order matters. Results are looked for before old logs are deleted, since they are in
    // those logs, and before LoadPorts creates new logs in the same folder. They are taken in
    // after LoadRegister, because a result is matched to a vehicle of the register.
    reportErrors([&] { leftovers = findLeftoverResults(); });
    reportErrors([&] { removeOldPortLogs(leftovers); });
    reportErrors([&] { LoadPorts(); });
    reportErrors([&] { LoadRegister(); });
    reportErrors([&] { takeInLeftoverResults(leftovers); });
    RefreshModemGrid();
    // Comes after the leftover results, so a good read found in them counts before a vehicle is
    // judged overdue.
    checkOverdue(m_clock.now());
    m_unattendedStart = false;
    if (m_settings.autostart) btnRozpocznijClick();
    return true;
}

// Builds one message from all the problems found and from the outcome of keeping the file. A
// failure to keep it becomes part of the message and does not stop start-up.
void RingwardenCore::setAsideSettings() {
    QStringList why;
    for (const std::string& p : m_settings.problems)
        why << QString::fromUtf8(p);
    QString note = QStringLiteral("Plik %1 nie został odczytany w całości (%2). Przyjęto wartości domyślne. ")
                       .arg(QString::fromStdString(settingsFile()), why.join(QStringLiteral("; ")));
    try {
        note += QStringLiteral("Zachowano go jako %1.")
                    .arg(QString::fromStdString(SetAsideBadFile(settingsFile(), m_clock.now()).string()));
    } catch (const std::exception& e) {
        note += QStringLiteral("Nie udało się go zachować: ") + errorText(e);
    }
    tellInfo(note);
}

// The result is stored in m_dataFolderUsable, which the loading steps check before they touch the
// folder.
bool RingwardenCore::ensureDataFolder() {
    std::error_code ec;
    if (fs::is_directory(m_settings.destfolder, ec)) return true;
    fs::create_directories(m_settings.destfolder, ec);
    // The folder is tested again after the creation, so the answer rests on what is on the disk
    // and not on the error code alone.
    if (!ec && fs::is_directory(m_settings.destfolder, ec)) return true;
    tellInfo(QStringLiteral("Nie można utworzyć katalogu danych %1!\r\nLista aut będzie pusta, "
                            "a porty nie dostaną plików logów.")
                 .arg(QString::fromStdString(m_settings.destfolder)));
    return false;
}

void RingwardenCore::removeOldPortLogs(const std::vector<LeftoverResult>& kept) {
    TextList entries;
    ListFolderEntries(m_settings.destfolder, entries);
    for (const std::string& name : entries) {
        if (!name.starts_with("COM")) continue;
        const fs::path path = JoinPath(m_settings.destfolder, name);
        // A log with a result not yet taken in must survive this step; takeInLeftoverResults
        // deletes it once the result has been handled.
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const LeftoverResult& r) { return r.log.file == path; }))
            continue;
        std::error_code ec;
        // symlink_status does not follow links: a link named COM... that points to a folder does
        // not count as a folder, and only the link itself is removed.
        if (fs::is_directory(fs::symlink_status(path, ec))) continue; // a vehicle folder may begin with COM
        fs::remove(path, ec);
    }
}

std::vector<LeftoverResult> RingwardenCore::findLeftoverResults() {
    std::vector<LeftoverResult> found;
    if (!m_dataFolderUsable) return found;
    TextList entries;
    ListFolderEntries(m_settings.destfolder, entries);
    // One moment serves for all the logs, so they are judged against the same time even if the
    // reading takes long.
    const DateTime now = m_clock.now();
    std::vector<OldPortLog> logs;
    for (const std::string& name : entries)
        if (const auto log = OldPortLogOf(m_settings.destfolder, name)) {
            // Logs without a result are kept in this list too, because SetNextRunStarts is given
            // all the old logs and not just those in found.
            logs.push_back(*log);
            if (auto result = LeftoverResultOf(*log, now)) found.push_back(std::move(*result));
        }
    SetNextRunStarts(found, logs);
    return found;
}

// Expects the register and the ports to be loaded. It changes a copy of the rows and hands it back
// whole, then records the attempts and last of all removes the logs, so that a result is not lost
// from the disk before the history has been written to.
void RingwardenCore::takeInLeftoverResults(const std::vector<LeftoverResult>& found) {
    const DateTime now = m_clock.now();
    std::vector<VehicleRow> rows = m_dane.rows();
    for (const LeftoverResult& f : found) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const VehicleRow& v) { return v.Auto == f.line.vehicle; });
        if (it == rows.end())
            continue; // as at a tick: a line naming no vehicle of the register changes nothing
        // Killed after writing the history and before removing the log: taken in already.
        if (HistoryHoldsLaunch(historyFile(f.line.vehicle), f)) continue;
        VehicleRow& row = *it;
        // The result is first worked out on a copy, because a result from an earlier day may
        // change just two fields of the real row. A second result for the same vehicle builds on
        // what the first left in the row.
        VehicleRow after = row;
        ApplyReadResult(after, f.line.code, f.time, m_scheduler.periods());
        // Started at 06:00, a result from 05:00 today replaces the whole row. One from 22:00
        // yesterday passes on its good read and source, and even those only if the row has no good
        // read or an older one.
        if (f.time.date() == now.date()) {
            row = after; // today's cycle as the tick would have left it
        } else if (after.OstDobryOdczyt &&
                   (!row.OstDobryOdczyt || *after.OstDobryOdczyt > *row.OstDobryOdczyt)) {
            row.OstDobryOdczyt = after.OstDobryOdczyt; // that day's cycle is over; its good read stays
            row.zrodlo = after.zrodlo;
        }
        ReadAttempt a;
        a.Auto = f.line.vehicle;
        a.time = f.time;
        a.port = f.log.portName;
        a.counter = f.counter;
        // A result line without a code is still recorded, as unreadable, so the history shows that
        // the read took place.
        a.code = f.line.code ? *f.line.code : AttemptCode::UnreadableResult;
        a.foundAtStartUp = true;
        m_attempts.push_back(std::move(a));
    }
    SortByStartTime(rows);
    m_dane.updateRows(std::move(rows));
    recordAttempts(now);
    // LoadPorts has already run, so m_ports names the logs of this run. A leftover log of the same
    // path is in use again and must not be deleted.
    std::set<std::string> current;
    for (const TPortRec& port : m_ports)
        current.insert(port.LogFile);
    for (const LeftoverResult& f : found) {
        std::error_code ec;
        if (current.count(f.log.file) == 0) fs::remove(f.log.file, ec);
    }
}

// True means that the operator agrees to close. The default answer is No, so an accidental Enter
// does not break off the cycle of reads.
bool RingwardenCore::FormCloseQuery() {
    Question q;
    q.caption = QStringLiteral("Zapytanie");
    q.text = QStringLiteral("Zamknięcie programu spowoduje przzerwanie cyklu zaplanowanych odczytów "
                            "samochodów.\r\nPonowne uruchomienie programu utworzy nowy cykl odczytów, Czy "
                            "napewno zamknąć program?");
    q.icon = Question::Icon::Warning;
    q.defaultYes = false;
    return m_op.ask(q);
}

// The status is saved first, so a failure to write the number of days cannot cost it.
void RingwardenCore::FormClose(int gprsDays, bool unattended) {
    SaveStatus(unattended);
    try {
        WriteGprsDays(gprsDays);
    } catch (const std::exception& e) {
        if (unattended)
            std::cerr << e.what() << std::endl;
        else
            m_op.showError(errorText(e));
    }
}

// ---- register ----

void RingwardenCore::showGridIfRows() {
    // Called after loading and after adding; the second condition keeps a later call from sending
    // the signal again.
    if (m_dane.rowCount() > 0 && !m_gridShown) {
        m_gridShown = true;
        emit gridShownChanged(true);
    }
}

void RingwardenCore::LoadRegister() {
    std::vector<VehicleRow> rows;
    std::vector<std::string> errors;
    if (m_dataFolderUsable) LoadRegisterRows(m_settings.destfolder, m_clock.now(), rows, errors);
    // Sorted before the rows are handed over, because setRows takes them by move and the local
    // vector is not used afterwards.
    SortByStartTime(rows);
    m_dane.setRows(std::move(rows));
    m_dane.setOverdueRule(m_clock.now(), m_settings.dniBezOdczytu);
    m_dane.setAktualizowacTitle(QString());
    showGridIfRows();
    if (!errors.empty()) {
        QStringList lines;
        for (const std::string& e : errors)
            lines << FromCp1250(e);
        // Goes through tellError, so during an unattended start the errors are collected instead
        // of holding up the loading with a box.
        tellError(lines.join(QStringLiteral("\r\n")));
    }
}

void RingwardenCore::SaveStatus(bool unattended) {
    CollectResults();
    const std::vector<std::string> errors = SaveStatusRows(m_settings.destfolder, m_dane.rows());
    // When unattended, a box would wait for an answer from nobody and hold up the closing.
    if (unattended) {
        for (const std::string& e : errors)
            std::cerr << e << std::endl;
    } else if (!errors.empty()) {
        QStringList lines;
        for (const std::string& e : errors)
            lines << QString::fromUtf8(e);
        m_op.showError(lines.join(QStringLiteral("\r\n")));
    }
}

void RingwardenCore::AddAuto() {
    reportErrors([&] {
        const auto entry = m_op.vehicleDialog(std::nullopt, true);
        if (entry) {
            const std::string number = ToCp1250(entry->number);
            // Compared in Cp1250, the form in which the rows hold the number. A negative index
            // means that the number is free; the check comes before the folder is made, so a
            // refused number leaves no folder behind.
            if (m_dane.findAuto(number) >= 0) {
                m_op.ShowInfoMessage(QStringLiteral("Podane Auto jest już na liście odczytow!"));
                return;
            }
            const std::string folder = JoinPath(m_settings.destfolder, number);
            std::error_code ec;
            if (!fs::is_directory(folder, ec) && !fs::create_directory(folder, ec))
                throw std::runtime_error("Błąd tworzenia katalogu dla : " + entry->number.toStdString());
            VehicleRow row;
            row.Auto = number;
            row.Telefon = ToCp1250(entry->phone).substr(0, TelefonWidth);
            row.days = entry->days;
            // A new vehicle starts with both times equal; EditAuto later moves PoczatekOdpytywania
            // alone.
            row.starttime = TimeOfDay(entry->startSeconds);
            row.PoczatekOdpytywania = row.starttime;
            row.status = -1;
            row.StatusKoncowy = 2;
            row.addedOn = m_clock.now().date();
            m_dane.appendRow(row);
            WriteVehicleConfig(folder, ToCp1250(entry->phone), row.starttime, entry->days, row.addedOn);
        }
        showGridIfRows();
    });
}

void RingwardenCore::EditAuto(int rowIndex) {
    reportErrors([&] {
        if (rowIndex < 0 || rowIndex >= m_dane.rowCount()) return;
        const VehicleRow old = m_dane.row(rowIndex);
        VehicleEntry current;
        current.number = FromCp1250(old.Auto);
        current.phone = FromCp1250(old.Telefon);
        current.startSeconds = old.PoczatekOdpytywania.secondsOfDay();
        current.days = old.days;
        const auto entry = m_op.vehicleDialog(current, m_isAdmin);
        if (!entry) return;
        const std::string number = ToCp1250(entry->number);
        // Two rows of one number would share one folder.
        if (number != old.Auto && m_dane.findAuto(number) >= 0) {
            m_op.ShowInfoMessage(QStringLiteral("Podane Auto jest już na liście odczytow!"));
            return;
        }
        const int r = m_dane.findAuto(old.Auto);
        if (r < 0) return;
        // Taken afresh from the model, so results that came in while the dialog was open are kept;
        // old serves for the number alone.
        VehicleRow row = m_dane.row(r);
        row.Telefon = ToCp1250(entry->phone).substr(0, TelefonWidth);
        row.Port.clear();
        row.days = entry->days;
        row.PoczatekOdpytywania = TimeOfDay(entry->startSeconds);
        row.Auto = number;
        m_dane.replaceRow(r, row);
        const std::string oldFolder = JoinPath(m_settings.destfolder, old.Auto);
        const std::string newFolder = JoinPath(m_settings.destfolder, number);
        std::error_code ec;
        // When a vehicle goes from number A to B, folder A becomes B only if nothing is called B,
        // and symlink_status makes even a dangling link count as something. With the number
        // unchanged nothing is renamed and the settings go to the same folder.
        if (number != old.Auto && !fs::exists(fs::symlink_status(newFolder, ec)))
            fs::rename(oldFolder, newFolder, ec); // outcome ignored: the keys then go where they can
        WriteVehicleConfig(newFolder, ToCp1250(entry->phone), row.PoczatekOdpytywania, entry->days);
    });
}

void RingwardenCore::DeleteAuto(int rowIndex) {
    reportErrors([&] {
        if (rowIndex < 0 || rowIndex >= m_dane.rowCount()) return;
        Question q;
        q.caption = QStringLiteral("UWAGA...UWAGA...UWAGA...");
        q.text = QStringLiteral(
            "Usunięcie auta skasuje jego folder z danymi!\r\nWszystkie archiwalne dane zostaną "
            "skasowane!\r\n\r\nCzy napewno chcesz usunąć wybrane auto?");
        q.icon = Question::Icon::Question;
        q.defaultYes = true;
        // A copy of the name, because the row is used again after a question during which the list
        // may change.
        const std::string autoName = m_dane.row(rowIndex).Auto;
        if (!m_op.ask(q)) return;
        if (IsAutoBeingRead(autoName)) return;
        const std::string retired = RetiredFolderName(m_settings.destfolder, autoName);
        std::error_code ec;
        fs::rename(JoinPath(m_settings.destfolder, autoName), JoinPath(m_settings.destfolder, retired), ec);
        const int r = m_dane.findAuto(autoName);
        // The row is searched for anew and may be gone already; removing by the old index could
        // take out another vehicle.
        if (r >= 0) m_dane.removeVehicle(r);
    });
}

void RingwardenCore::SetAllAktualizowac(bool value) {
    m_dane.setAllAktualizowac(value);
}

void RingwardenCore::toggleAktualizowac(int row) {
    if (row >= 0 && row < m_dane.rowCount()) m_dane.setAktualizowac(row, !m_dane.row(row).aktualizowac);
}

bool RingwardenCore::IsAutoBeingRead(const std::string& autoName) {
    return m_scheduler.IsAutoBeingRead(autoName);
}

// ---- ports ----

void RingwardenCore::LoadPorts() {
    m_devices = PortDevices(settingsFile());
    m_portLines = ReadPortLines(settingsFile());
    m_ports = PortTableFromLines(m_portLines);
    if (m_dataFolderUsable) CreatePortLogFiles(m_ports, m_settings.destfolder, m_clock.now());
}

void RingwardenCore::RefreshModemGrid() {
    m_op.setBusy(true);
    // At least one slot stays even without ports, so the grid has a cell to show; it is emptied
    // below. The size must match m_ports before the loop writes by index.
    m_modemLetters.resize(std::max<size_t>(1, m_ports.size()));
    if (m_ports.empty()) m_modemLetters[0].clear();
    TextList devices;
    for (const TPortRec& port : m_ports)
        devices.push_back(ResolvedDevice(m_devices, port.PortName));
    // For devices A, B, A this gives 0, 1, 0: the third port is not probed but copies letter 0.
    // That letter is already set, since the first entry on a device comes before its repeats.
    const std::vector<size_t> first = FirstOnSameDevice(devices);
    QString error;
    try {
        for (size_t i = 0; i < m_ports.size(); ++i) {
            // A second entry of one modem shows the first's letter: one modem, one probe.
            m_modemLetters[i] =
                first[i] == i ? ProbePort(m_devices, m_ports[i].PortName) : m_modemLetters[first[i]];
            // Sent after each port, so the grid can fill while slow probes are still running.
            emit modemGridChanged();
        }
    } catch (const std::exception& e) {
        // The first failing probe ends the loop; the ports after it keep the letters they had
        // before.
        error = errorText(e);
    }
    emit modemGridChanged();
    m_op.setBusy(false);
    // The error box comes after the normal cursor and the empty label are back.
    if (!error.isEmpty()) tellError(error);
}

void RingwardenCore::SavePortList(const TextList& memoLines) {
    // The leading :: picks the free function; without it the method would call itself. The ports
    // in use stay as they are until LoadPorts runs again.
    reportErrors([&] { ::SavePortList(settingsFile(), memoLines); });
}

// ---- administrator mode ----

void RingwardenCore::AdminLogin() {
    // The same command also leaves administrator mode, and for that no password is asked.
    if (m_isAdmin) {
        m_isAdmin = false;
        return;
    }
    if (m_storedPassword.empty()) {
        // An empty entry must not open administrator mode: a password is set first.
        SetPassword();
        return;
    }
    reportErrors([&] {
        const QString typed = m_op.askLoginPassword();
        m_isAdmin = PasswordMatches(m_storedPassword, typed);
        if (m_isAdmin && !IsPasswordHash(m_storedPassword)) {
            // The rotated text is the password in the clear: replace it now that it is known.
            const std::string hash = HashPassword(typed);
            // Written to the file before memory is changed: if the write throws, m_storedPassword
            // still agrees with what the file holds.
            SettingsIni(settingsFile()).writeString("database", "init", hash);
            m_storedPassword = hash;
        }
    });
}

// An empty answer cancels and changes nothing. After a successful write the operator is in
// administrator mode at once, without a separate login; a failed write leaves both the old
// password and the mode in place.
void RingwardenCore::SetPassword() {
    reportErrors([&] {
        const QString answer = m_op.AskNewPassword();
        if (answer.isEmpty()) return;
        const std::string hash = HashPassword(answer);
        SettingsIni(settingsFile()).writeString("database", "init", hash);
        m_storedPassword = hash;
        m_isAdmin = true;
    });
}

// Gives the vehicle that our own reader has on this port, or an empty string.
std::string RingwardenCore::ownReaderOn(size_t portIndex) const {
    // Both lengths are checked because they can differ: with no ports m_modemLetters still has one
    // slot.
    if (portIndex >= m_ports.size() || portIndex >= m_modemLetters.size()) return {};
    const TPortRec& port = m_ports[portIndex];
    // Until the next tick collects the read and probes again, also after the reader has ended: the
    // letter is from the time it held the port.
    if (m_modemLetters[portIndex] != "Z") return {};
    return port.CurrentAuto;
}

bool RingwardenCore::AnyModemOrOwnReader() const {
    if (AnyModem()) return true;
    // Our own readers busy on every modem are normal work, not a cable to check.
    for (size_t i = 0; i < m_ports.size(); ++i)
        if (!ownReaderOn(i).empty()) return true;
    return false;
}

// Worked out anew at each call from the current state; nothing is stored, so the window has to ask
// again after a change.
ControlStates RingwardenCore::controlStates() const {
    ControlInputs in;
    in.isAdmin = m_isAdmin;
    in.timerRunning = m_timer.isActive();
    in.registerHasRows = m_dane.rowCount() > 0;
    in.anyModem = AnyModemOrOwnReader();
    return actlstUpdateRules(in);
}

// ---- polling ----

void RingwardenCore::btnRozpocznijClick() {
    if (m_timer.isActive()) {
        m_timer.stop();
        return;
    }
    // The first tick runs at once instead of after a full interval. The timer starts after it, so
    // the interval counts from its end.
    PollTick();
    m_timer.start();
}

void RingwardenCore::PollTick() {
    // A modal box opened inside a tick lets timer events run; they must not start a second tick.
    if (m_inTick) return;
    m_inTick = true;
    const DateTime now = m_clock.now();
    m_work = m_dane.rows();
    // Kept to compare with m_work after the tick; the events are derived from the difference.
    const std::vector<VehicleRow> before = m_work;
    TextList letters;
    try {
        // GPRS reads, the daily reset and finished results are all in the rows before
        // StartDueReads chooses, so it decides on the current state. An exception skips the
        // remaining steps of this tick.
        m_scheduler.beginTick();
        ApplyGprsReads(now);
        m_scheduler.ResetDailyCycle(now);
        m_scheduler.CollectResults(now);
        m_scheduler.StartDueReads(now, letters);
    } catch (const std::exception& e) {
        // What was done stays done; an unattended tick shows no box.
        reportOnce(std::string("Błąd cyklu odczytów: ") + e.what());
    }
    // Stands outside the try, so attempts collected before an exception still reach the history.
    recordAttempts(now);
    // After an exception letters may be short or empty, say 2 for 3 ports; the grid then keeps its
    // previous letters.
    if (!m_ports.empty() && letters.size() == m_ports.size()) {
        m_modemLetters = letters;
        emit modemGridChanged();
    }
    printChanges(now);
    // Has to come before updateRows, which moves m_work away; the same goes for printChanges
    // above.
    if (m_eventsOpen && !m_events.cycles(before, m_work, now).empty()) emit eventsChanged();
    m_dane.updateRows(std::move(m_work));
    // Works on m_dane, so it has to follow updateRows to judge the rows as this tick left them.
    refreshToday();
    tellEventErrors();
    m_inTick = false;
}

void RingwardenCore::printChanges(const DateTime& now) {
    // One line per vehicle whose state changed: the console tells what happened unattended, in the
    // words of the light's tooltip.
    for (const VehicleRow& v : m_work) {
        // The key holds the four fields whose change is worth a line. With status -1,
        // StatusKoncowy 2 and no source or port it reads "-1/2//".
        const std::string state =
            std::to_string(v.status) + "/" + std::to_string(v.StatusKoncowy) + "/" + v.zrodlo + "/" + v.Port;
        // A vehicle not seen before gets an empty string here. The key has its slashes in any case
        // and so differs from it, which means that a new vehicle is printed at first sight.
        std::string& last = m_printedStates[v.Auto];
        if (last == state) continue;
        last = state;
        std::cout << now.isoTime() << " " << FromCp1250(v.Auto).toStdString() << ": "
                  << LightMeaning(v.status, v.StatusKoncowy, !v.Port.empty()).toStdString() << ", status "
                  << v.status << ", źródło " << FromCp1250(v.zrodlo).toStdString()
                  << (v.Port.empty() ? "" : ", odczyt na " + v.Port) << std::endl;
    }
}

// The collecting part of a tick on its own: it takes in finished reads and starts no new ones.
// SaveStatus needs it before writing.
void RingwardenCore::CollectResults() {
    const DateTime now = m_clock.now();
    m_work = m_dane.rows();
    m_scheduler.CollectResults(now);
    recordAttempts(now);
    m_dane.updateRows(std::move(m_work));
}

void RingwardenCore::btnTerazClick(int row) {
    if (row < 0 || row >= m_dane.rowCount()) return;
    m_work = m_dane.rows();
    // Changes m_work, hence the copy just before. For a vehicle being read it returns false, and
    // the copy is not put back.
    if (!m_scheduler.MakeFirstDue(m_dane.row(row).Auto, m_clock.now())) {
        m_op.ShowInfoMessage(QStringLiteral("Auto jest w trakcie odpytywania! Operacja anulowana."));
        return;
    }
    // The rows must be back in m_dane before PollTick, which begins by copying them out again and
    // would otherwise lose the change.
    m_dane.updateRows(std::move(m_work));
    // A whole tick, run even while the timer is stopped, so other vehicles that are due may start
    // as well.
    PollTick();
}

// Compares with the last cause alone: A, A, B, A is printed as A, B, A. A fault that repeats at
// each tick thus gives one line until another one comes between.
void RingwardenCore::reportOnce(const std::string& cause) {
    if (cause == m_lastCause) return;
    m_lastCause = cause;
    std::cerr << cause << std::endl;
}

void RingwardenCore::noteSkippedGprsLine(const SkippedGprsLine& skipped) {
    // Bounded over months of ticks: past this many contents the record starts anew.
    constexpr size_t MaxNoted = 10000;
    if (m_notedGprsLines.size() >= MaxNoted) m_notedGprsLines.clear();
    // The reason is part of the key, so the same line skipped for another reason is told again.
    // After the record has been cleared, lines still in the file are told once more.
    if (!m_notedGprsLines.insert(skipped.line + '\n' + skipped.why).second) return;
    std::cerr << "Plik " << m_gprsFile << ": pominięto wiersz " << FromCp1250(skipped.line).toStdString()
              << " (" << skipped.why << ")" << std::endl;
}

void RingwardenCore::ApplyGprsReads(const DateTime& now) {
    std::error_code ec;
    // A missing file is a normal state and is passed over without a message.
    if (!fs::exists(m_gprsFile, ec)) return;
    try {
        GprsTable table = ReadGprsTable(m_gprsFile);
        m_daneGprs.setRows(std::move(table.rows));
        for (const SkippedGprsLine& skipped : table.skipped)
            noteSkippedGprsLine(skipped);
    } catch (const std::exception& e) {
        // Changes nothing: the file may be half way through a copy by hand; the next tick reads again.
        reportOnce("Plik " + m_gprsFile + " nie został odczytany: " + e.what());
        return;
    }
    const GprsReads reads = GprsReadsOf(m_daneGprs.rows());
    ::ApplyGprsReads(m_work, reads, m_settings.dni, now);
    // The same file is read tick after tick. Just the reads that newGprsReads returns join the
    // scheduler's attempts, and recordAttempts then handles both kinds alike.
    const std::vector<ReadAttempt> fresh = m_history.newGprsReads(m_work, reads);
    m_attempts.insert(m_attempts.end(), fresh.begin(), fresh.end());
}

void RingwardenCore::btnGPRSClick() {
    const ServerCommand command = BeaconhallCommand(m_programFolder, m_settings.parametr);
    std::error_code ec;
    if (!fs::is_regular_file(command.program, ec)) {
        m_op.ShowInfoMessage(withFileAndFolder(QStringLiteral("Brak pliku serwera!"), command.program));
        return;
    }
    // A second copy would end at its own guard without a word; the operator hears why nothing opens.
    if (TOneInstance::isRunning(fs::path(command.program).filename().string())) {
        m_op.ShowInfoMessage(QStringLiteral("Serwer GPRS już działa."));
        return;
    }
    // Started through m_children, so the reaping timer also clears up after the server when it
    // ends.
    if (!m_children.start("GPRS", command.program, command.arguments, command.workingFolder))
        std::cerr << "Nie można uruchomić " << command.program << std::endl;
}

void RingwardenCore::WriteGprsDays(int dni) {
    // The value is brought into range and put to use before it is written. If the write throws,
    // the new number holds for this run while the file keeps the old one.
    m_settings.dni = GprsDaysInRange(dni);
    SettingsIni(settingsFile()).writeString("gprs", "dni", std::to_string(m_settings.dni));
}

// ---- the office's view ----

void RingwardenCore::recordAttempts(const DateTime& now) {
    if (m_attempts.empty()) return;
    for (const ReadAttempt& a : m_attempts)
        m_dane.setLastResult(a.Auto, a.code);
    // An unattended tick shows no box: what could not be written goes to standard error.
    std::vector<bool> appended;
    // appended receives one flag per attempt in the order of m_attempts; the loop below pairs them
    // by index.
    for (const std::string& error : m_history.record(m_attempts, now, &appended))
        reportOnce(error);
    // Only a line the history holds is marked: the next start takes in any other.
    for (size_t i = 0; i < m_attempts.size(); ++i)
        if (appended[i] && !m_attempts[i].resultLog.empty() && m_attempts[i].counter)
            MarkResultTaken(m_attempts[i].resultLog, *m_attempts[i].counter);
    m_attempts.clear();
}

std::string RingwardenCore::historyFile(const std::string& autoName) const {
    return HistoryFilePath(m_settings.destfolder, autoName);
}

// Runs once a second from the reaping timer as well as after a tick, so midnight is noticed even
// while polling is stopped. The rule is set again only when the day or the threshold has changed.
void RingwardenCore::refreshToday() {
    const DateTime now = m_clock.now();
    if (now.date() != m_dane.today() || m_dane.thresholdDays() != m_settings.dniBezOdczytu)
        m_dane.setOverdueRule(now, m_settings.dniBezOdczytu);
    checkOverdue(now);
}

// ---- events ----

void RingwardenCore::openEvents() {
    const DateTime now = m_clock.now();
    m_eventsOpen = m_dataFolderUsable;
    // Without a data folder neither the event list nor the mail queue is created; code that uses
    // them has to look at m_eventsOpen first.
    if (!m_eventsOpen) return;
    for (const std::string& problem : m_events.open(m_settings.destfolder, m_settings.dniPrzechowywania, now))
        std::cerr << problem << std::endl;
    // Forces the first checkOverdue to do its work even if nothing in the register changes.
    m_overdueDue = true;
    MailSettings mail;
    try {
        mail = ReadMailSettings(settingsFile());
    } catch (const std::exception& e) {
        // Events are kept even if the mail settings cannot be read; the queue is then built from a
        // default MailSettings.
        std::cerr << e.what() << std::endl;
    }
    MailQueue::Options options;
    options.program = "Ringwarden";
    // The mail server's news come on the queue's thread: told on the window's, on standard error
    // and in the list.
    m_mail = std::make_unique<MailQueue>(mail, m_clock, options, [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                std::cerr << text << std::endl;
                if (!m_eventsOpen) return;
                m_events.raise("poczta", "", ToCp1250(QString::fromStdString(text)), m_clock.now());
                emit eventsChanged();
            },
            Qt::QueuedConnection);
    });
    // Set after m_mail is created, because the handler uses the queue without testing the pointer.
    m_events.onRaised = [this](const SupervisorEvent& e) {
        // News about the mail itself is never mailed: a failed sending raises a "poczta" event,
        // and mailing that would cause the next failure and the next event.
        if (e.kind == "poczta" || !m_mail->usable()) return;
        const std::string vehicle = Utf8FromCp1250(e.vehicle);
        const std::string text = Utf8FromCp1250(e.text);
        // "zalegly" gets its own title; any other kind that reaches this point is called a failed
        // read.
        const std::string title = e.kind == "zalegly" ? "Zaległy odczyt" : "Odczyt nieudany";
        MailItem item;
        item.kind = e.kind;
        item.subject = "Ringwarden: " + vehicle + " – " + text;
        item.body = "Pojazd: " + vehicle + "\nZdarzenie: " + title + " (" + e.kind + ")\nOpis: " + text +
                    "\nCzas: " + e.time.isoDateTime() + "\nProgram: Ringwarden, " + m_programFolder + "\n";
        item.line = e.time.isoDateTime() + "  " + vehicle + ": " + title + " – " + text;
        m_mail->add(std::move(item));
    };
}

void RingwardenCore::checkOverdue(const DateTime& now) {
    // Works when the register has changed or the day differs from that of the last check. Called
    // again a second later with no change it returns here; the first call after midnight goes on.
    if (!m_eventsOpen || (!m_overdueDue && now.date() == m_overdueDay)) return;
    // Lowered before the check, so a change that arrives during it raises the flag again and is
    // not lost.
    m_overdueDue = false;
    m_overdueDay = now.date();
    if (!m_events.overdue(m_dane.rows(), now, m_settings.dniBezOdczytu).empty()) emit eventsChanged();
    tellEventErrors();
}

void RingwardenCore::tellEventErrors() {
    // takeErrors is the source for both this method and acknowledgeEvents; here the errors go to
    // standard error, since ticks and timers run unwatched.
    for (const std::string& error : m_events.takeErrors())
        reportOnce(error);
}

void RingwardenCore::acknowledgeEvents(const std::vector<std::int64_t>& ids, const std::string& note) {
    if (!m_events.acknowledge(ids, note, m_clock.now()).empty()) emit eventsChanged();
    // The operator has just acted and is at the window, so the errors are shown in boxes.
    for (const std::string& error : m_events.takeErrors())
        m_op.showError(QString::fromStdString(error));
}

FleetReport RingwardenCore::fleetReport() const {
    // Built from the current rows at each call, with the same threshold of days as checkOverdue.
    return BuildFleetReport(m_dane.rows(), m_settings.destfolder, m_clock.now(), m_settings.dniBezOdczytu);
}
