#include "RingwardenCore.h"

#include "Clock.h"
#include "FileIo.h"
#include "OneInstance.h"
#include "SetAside.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

QString WithFileAndFolder(const QString& message, const fs::path& file) {
    return message + QStringLiteral("\r\nPlik: %1, folder: %2")
                         .arg(QString::fromStdString(file.filename().string()),
                              QString::fromStdString(file.parent_path().string()));
}

QString ErrorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString SingleInstanceMessage() {
    return QStringLiteral("W pamięci jest już uruchomiona jedna kopia programu.");
}

RingwardenCore::RingwardenCore(std::string programFolder, const Clock& clock, OperatorInterface& op,
                               QObject* parent)
    : QObject(parent), m_programFolder(std::move(programFolder)), m_clock(clock), m_op(op),
      m_scheduler(m_ports, m_systemPorts, m_programFolder) {
    m_children.setClock(&m_clock); // a read's duration runs to the moment its reader is reaped
    m_timer.setObjectName(QStringLiteral("Timer"));
    connect(&m_timer, &QTimer::timeout, this, &RingwardenCore::PollTick);
    // Ended readers are reaped within a second, ticking or not: no zombies while polling is stopped.
    m_reapTimer.setInterval(1000);
    connect(&m_reapTimer, &QTimer::timeout, this, [this] {
        m_children.reapAll();
        refreshToday();
    });
    m_reapTimer.start();
    // Any change of the register may make a recorder overdue or no longer so.
    const auto changed = [this] { m_overdueDue = true; };
    connect(&m_dane, &QAbstractItemModel::modelReset, this, changed);
    connect(&m_dane, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&m_dane, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&m_dane, &QAbstractItemModel::dataChanged, this, changed);
    // After a restart the last outcome stands in the vehicle's history, read from its end when its
    // tooltip is first wanted: start-up reads no history.
    m_dane.setLastResultLookup([this](const std::string& autoName) -> std::optional<int> {
        try {
            if (const auto last = LastHistoryEntry(historyFile(autoName))) return last->code;
        } catch (const std::exception& e) {
            reportOnce(e.what());
        }
        return std::nullopt;
    });
}

bool RingwardenCore::noteUnattended(const QString& text) {
    if (!m_unattendedStart) return false;
    m_startUpProblems << text;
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

bool RingwardenCore::startUp() {
    const std::string iniPath = settingsFile();
    std::error_code ec;
    if (!fs::is_regular_file(iniPath, ec)) {
        m_op.ShowInfoMessage(WithFileAndFolder(QStringLiteral("Brak pliku konfiguracyjnego!"), iniPath));
        return false;
    }
    try {
        m_settings = ReadSettings(iniPath, m_programFolder);
    } catch (const std::exception& e) {
        // Defaults in its place would lose the ports and the password at the first write.
        m_op.ShowInfoMessage(
            WithFileAndFolder(QStringLiteral("Nie można odczytać pliku konfiguracyjnego!"), iniPath) +
            QStringLiteral("\r\n") + ErrorText(e));
        return false;
    }
    m_unattendedStart = m_settings.autostart;
    m_startUpProblems.clear();
    m_dataFolderUsable = ensureDataFolder();
    // Before anything is written: a second copy on this data folder would delete the first's port
    // logs and dial its vehicles.
    if (m_dataFolderUsable && !takeDataFolderLock()) {
        m_unattendedStart = false;
        return false;
    }
    if (!m_settings.problems.empty()) setAsideSettings();
    m_admin.begin(settingsFile(), m_settings.init);
    m_history.configure(m_settings.destfolder, m_settings.dniPrzechowywania);
    openEvents();
    m_timer.stop();
    m_timer.setInterval(TimerInterval(m_settings.cyklMilisekundy));
    m_scheduler.setPeriods(
        {m_settings.malyOkresMinuty, m_settings.duzyOkresMinuty, m_settings.resetOkresMinuty});
    if (m_admin.StoredPassword().empty()) {
        // Unattended, the dialog would hold up polling; "Loguj jako Admin" asks for it later.
        if (!noteUnattended(QStringLiteral("Nie ustawiono hasła administratora: ustawi je pierwsze "
                                           "użycie „Loguj jako Admin”.")))
            SetPassword();
    }
    m_gprsFile = JoinPath(m_settings.destfolder, "Aktualne.txt");
    // Only one copy gets here, so these are leftovers of saves a crash cut short.
    RemoveAtomicLeftovers(m_programFolder, [](std::string_view target) {
        return target == "Ringwarden.ini" || target == "okno.ini";
    });
    if (m_dataFolderUsable) RemoveConfigLeftovers(m_settings.destfolder);
    // A failing step is reported and the next one still runs, so the window always comes up.
    std::vector<LeftoverResult> leftovers;
    reportErrors([&] { leftovers = findLeftoverResults(); });
    reportErrors([&] { removeOldPortLogs(leftovers); });
    reportErrors([&] { LoadPorts(); });
    reportErrors([&] { LoadRegister(); });
    reportErrors([&] { takeInLeftoverResults(leftovers); });
    RefreshModemGrid();
    checkOverdue(m_clock.now());
    m_unattendedStart = false;
    if (m_settings.autostart) btnRozpocznijClick();
    return true;
}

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
        note += QStringLiteral("Nie udało się go zachować: ") + ErrorText(e);
    }
    tellInfo(note);
}

bool RingwardenCore::ensureDataFolder() {
    std::error_code ec;
    if (fs::is_directory(m_settings.destfolder, ec)) return true;
    fs::create_directories(m_settings.destfolder, ec);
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
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const LeftoverResult& r) { return r.log.file == path; }))
            continue;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(path, ec))) continue; // a vehicle folder may begin with COM
        fs::remove(path, ec);
    }
}

std::vector<LeftoverResult> RingwardenCore::findLeftoverResults() {
    std::vector<LeftoverResult> found;
    if (!m_dataFolderUsable) return found;
    TextList entries;
    ListFolderEntries(m_settings.destfolder, entries);
    const DateTime now = m_clock.now();
    std::vector<OldPortLog> logs;
    for (const std::string& name : entries)
        if (const auto log = OldPortLogOf(m_settings.destfolder, name)) {
            logs.push_back(*log);
            if (auto result = LeftoverResultOf(*log, now)) found.push_back(std::move(*result));
        }
    SetNextRunStarts(found, logs);
    return found;
}

void RingwardenCore::takeInLeftoverResults(const std::vector<LeftoverResult>& found) {
    const DateTime now = m_clock.now();
    std::vector<RegisterRow> rows = m_dane.rows();
    std::vector<ReadAttempt> attempts;
    for (const LeftoverResult& f : found) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const RegisterRow& v) { return v.Auto == f.line.vehicle; });
        if (it == rows.end())
            continue; // as at a tick: a line naming no vehicle of the register changes nothing
        // Killed after writing the history and before removing the log: taken in already.
        if (HistoryHoldsLaunch(historyFile(f.line.vehicle), f)) continue;
        RegisterRow& row = *it;
        RegisterRow after = row;
        ApplyReadResult(after, f.line.code, f.time, m_scheduler.periods());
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
        a.code = f.line.code ? *f.line.code : AttemptCode::UnreadableResult;
        a.foundAtStartUp = true;
        attempts.push_back(std::move(a));
    }
    SortByStartTime(rows);
    m_dane.updateRows(std::move(rows));
    recordAttempts(attempts, now);
    std::set<std::string> current;
    for (const TPortRec& port : m_ports)
        current.insert(port.LogFile);
    for (const LeftoverResult& f : found) {
        std::error_code ec;
        if (current.count(f.log.file) == 0) fs::remove(f.log.file, ec);
    }
}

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

void RingwardenCore::FormClose(int gprsDays, bool unattended) {
    SaveStatus(unattended);
    try {
        WriteGprsDays(gprsDays);
    } catch (const std::exception& e) {
        if (unattended)
            std::cerr << e.what() << std::endl;
        else
            m_op.showError(ErrorText(e));
    }
}
