#include "RingwardenCore.h"

#include "Clock.h"

void RingwardenCore::recordAttempts(const DateTime& now) {
    if (m_attempts.empty()) return;
    for (const ReadAttempt& a : m_attempts)
        m_dane.setLastResult(a.Auto, a.code);
    // An unattended tick shows no box: what could not be written goes to standard error.
    std::vector<bool> appended;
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

void RingwardenCore::refreshToday() {
    const DateTime now = m_clock.now();
    if (now.date() != m_dane.today() || m_dane.thresholdDays() != m_settings.dniBezOdczytu)
        m_dane.setOverdueRule(now, m_settings.dniBezOdczytu);
}

FleetReport RingwardenCore::fleetReport() const {
    return BuildFleetReport(m_dane.rows(), m_settings.destfolder, m_clock.now(), m_settings.dniBezOdczytu);
}
