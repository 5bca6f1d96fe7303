#include "RingwardenCore.h"

#include "Clock.h"

void RingwardenCore::recordAttempts(const std::vector<ReadAttempt>& attempts, const DateTime& now) {
    if (attempts.empty()) return;
    for (const ReadAttempt& a : attempts)
        m_dane.setLastResult(a.Auto, a.code);
    // An unattended tick shows no box: what could not be written goes to standard error.
    std::vector<bool> appended;
    for (const std::string& error : m_history.record(attempts, now, &appended))
        reportOnce(error);
    // Only a line the history holds is marked: the next start takes in any other.
    for (size_t i = 0; i < attempts.size(); ++i)
        if (appended[i] && !attempts[i].resultLog.empty() && attempts[i].counter)
            MarkResultTaken(attempts[i].resultLog, *attempts[i].counter);
}

std::string RingwardenCore::historyFile(const std::string& autoName) const {
    return HistoryFilePath(m_settings.destfolder, autoName);
}

void RingwardenCore::refreshToday() {
    const DateTime now = m_clock.now();
    if (now.date() != m_dane.today() || m_dane.thresholdDays() != m_settings.dniBezOdczytu)
        m_dane.setOverdueRule(now, m_settings.dniBezOdczytu);
    checkOverdue(now);
}

FleetReport RingwardenCore::fleetReport() const {
    return BuildFleetReport(m_dane.rows(), m_settings.destfolder, m_clock.now(), m_settings.dniBezOdczytu);
}
