#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "AdminMode.h"
#include "DaneGprsModel.h"
#include "DaneModel.h"
#include "FleetReport.h"
#include "FolderLock.h"
#include "GprsHandoff.h"
#include "LeftoverResults.h"
#include "MailQueue.h"
#include "OperatorInterface.h"
#include "Ports.h"
#include "ReadHistory.h"
#include "Scheduler.h"
#include "Settings.h"
#include "SupervisorEvents.h"
#include "SystemPollingPorts.h"
#endif

#include <QObject>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

class Clock;

// The single-instance message: another copy runs on this computer, or on this data folder.
QString SingleInstanceMessage();
// The message's own first line stays as it is; the second tells the administrator where to look.
QString WithFileAndFolder(const QString& message, const std::filesystem::path& file);
QString ErrorText(const std::exception& e);

// The main window's state and routines: start-up and close, the register, the port table and the
// modem probe, administrator mode. The window shows it; everything it says or asks goes through
// the operator interface.
class RingwardenCore : public QObject {
    Q_OBJECT
  public:
    RingwardenCore(std::string programFolder, const Clock& clock, OperatorInterface& op,
                   QObject* parent = nullptr);

    // Start-up steps 3 to 12. False when the program must end (no settings file, another copy on
    // the data folder). With [okresy] autostart=1 nobody may be there to close a box: what start-up
    // would show goes to standard error and into startUpProblems, and polling starts regardless.
    bool startUp();
    // What an unattended start-up found wrong (UTF-8, lines separated by CR LF), for a panel that
    // waits for nobody; empty when all went well or someone is there to close boxes.
    const QStringList& startUpProblems() const { return m_startUpProblems; }

    // Close: the question, then the final save with the day choice the window shows. Unattended (the
    // system ends the program), save errors go to standard error instead of a box nobody closes.
    bool FormCloseQuery();
    void FormClose(int gprsDays, bool unattended = false);

    // Register.
    void LoadRegister();
    void SaveStatus(bool unattended = false);
    void AddAuto();
    void EditAuto(int row);
    void DeleteAuto(int row);
    void SetAllAktualizowac(bool value);
    void toggleAktualizowac(int row);
    bool IsAutoBeingRead(const std::string& autoName);

    // Ports and modems.
    void LoadPorts();
    void RefreshModemGrid();
    bool AnyModem() const { return ::AnyModem(m_modemLetters); }
    // The vehicle whose read, started by this program on the port of that index, holds it ("Z") and is
    // not collected yet; empty when none. Such a port is a working modem for the panel and Start.
    std::string ownReaderOn(size_t portIndex) const;
    bool AnyModemOrOwnReader() const;
    void SavePortList(const TextList& memoLines);

    // Administrator mode.
    void AdminLogin() {
        reportErrors([&] { m_admin.AdminLogin(m_op); });
    }
    void SetPassword() {
        reportErrors([&] { m_admin.SetPassword(m_op); });
    }
    bool IsAdmin() const { return m_admin.IsAdmin(); }
    const std::string& StoredPassword() const { return m_admin.StoredPassword(); }
    // What the idle rule sets on the window.
    ControlStates controlStates() const {
        return actlstUpdateRules(
            {IsAdmin(), m_timer.isActive(), m_dane.rowCount() > 0, AnyModemOrOwnReader()});
    }

    // Polling.
    void btnRozpocznijClick();
    // One tick: GPRS marks, daily reset, results collected, due reads started. Not re-entered.
    void PollTick();
    void CollectResults();
    // The quick read of the vehicle in that row.
    void btnTerazClick(int row);
    QTimer& Timer() { return m_timer; }
    const QTimer& Timer() const { return m_timer; }
    // Readers and the Positioning server started by this program.
    ChildProcesses& children() { return m_children; }

    // GPRS hand-off.
    void WriteGprsDays(int dni);
    void btnGPRSClick();
    // The GPRS file as the last tick read it.
    DaneGprsModel& daneGPRS() { return m_daneGprs; }

    // The office's view: each vehicle's read history, the overdue rule, the fleet report.
    std::string historyFile(const std::string& autoName) const;
    // "Dni od odczytu" and the overdue marks follow the date; the reaping timer calls it every second.
    void refreshToday();
    FleetReport fleetReport() const;

    // The events: overdue recorders, cycles without a good read, the mail server away.
    const SupervisorEvents& events() const { return m_events; }
    // The operator's acknowledgement with a note (Windows-1250).
    void acknowledgeEvents(const std::vector<std::int64_t>& ids, const std::string& note);
    const MailQueue* mail() const { return m_mail.get(); }

    const std::string& programFolder() const { return m_programFolder; }
    std::string settingsFile() const { return SettingsFilePath(m_programFolder); }
    const RingwardenSettings& settings() const { return m_settings; }
    const std::string& dataFolder() const { return m_settings.destfolder; }
    const std::string& gprsFile() const { return m_gprsFile; }
    DaneModel& Dane() { return m_dane; }
    const DaneModel& Dane() const { return m_dane; }
    std::vector<TPortRec>& ports() { return m_ports; }
    const TextList& portLines() const { return m_portLines; }
    const TextList& modemLetters() const { return m_modemLetters; }
    PortDevices& devices() { return m_devices; }
    bool gridShown() const { return m_gridShown; }

  signals:
    void modemGridChanged();
    void gridShownChanged(bool shown);
    // Events raised, ended or acknowledged.
    void eventsChanged();

  private:
    template <class F> void reportErrors(F&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            tellError(ErrorText(e));
        }
    }
    // A message of start-up: a box, or during an unattended start-up a line for the panel.
    void tellInfo(const QString& text);
    void tellError(const QString& text);
    bool noteUnattended(const QString& text);
    // Another copy on the same data folder (started by another session) ends this one.
    bool takeDataFolderLock();
    void showGridIfRows();
    // The files kept are left for takeInLeftoverResults.
    void removeOldPortLogs(const std::vector<LeftoverResult>& kept = {});
    std::vector<LeftoverResult> findLeftoverResults();
    // The lines as the tick would have taken them: the state, and the history, then the old logs go.
    void takeInLeftoverResults(const std::vector<LeftoverResult>& found);
    // Ringwarden.ini not read whole: kept under a new name before anything writes over it.
    void setAsideSettings();
    bool ensureDataFolder();
    // The GPRS step of a tick: the vehicles Beaconhall has read, and their new reads for the history.
    std::vector<ReadAttempt> ApplyGprsReads(std::vector<RegisterRow>& rows, const DateTime& now);
    // A cause written to standard error once, not at every tick.
    void reportOnce(const std::string& cause);
    // A line of the GPRS file left out: said on standard error once per run for each content.
    void noteSkippedGprsLine(const SkippedGprsLine& skipped);
    void printChanges(const std::vector<RegisterRow>& rows, const DateTime& now);
    // The attempts the steps collected go into the vehicles' read histories.
    void recordAttempts(const std::vector<ReadAttempt>& attempts, const DateTime& now);
    void openEvents();
    // Overdue recorders raised or ended, when the register or the day changed.
    void checkOverdue(const DateTime& now);
    void tellEventErrors();

    std::string m_programFolder;
    const Clock& m_clock;
    OperatorInterface& m_op;
    RingwardenSettings m_settings;
    std::string m_gprsFile;
    bool m_dataFolderUsable = true;
    FolderLock m_dataFolderLock;
    bool m_unattendedStart = false;
    QStringList m_startUpProblems;
    AdminMode m_admin;
    QTimer m_timer;
    DaneModel m_dane;
    std::vector<TPortRec> m_ports;
    TextList m_portLines;
    TextList m_modemLetters;
    PortDevices m_devices;
    bool m_gridShown = false;

    ChildProcesses m_children;
    QTimer m_reapTimer;
    SystemPollingPorts m_systemPorts{m_devices, m_children};
    Scheduler m_scheduler;
    DaneGprsModel m_daneGprs;
    ReadHistoryWriter m_history;
    bool m_inTick = false;
    std::string m_lastCause;
    std::set<std::string> m_notedGprsLines;
    std::map<std::string, std::string> m_printedStates;
    SupervisorEvents m_events;
    bool m_eventsOpen = false;
    bool m_overdueDue = true;
    DateTime m_overdueDay;
    std::unique_ptr<MailQueue> m_mail;
};
