#include "RingwardenCore.h"

#include "Clock.h"
#include "Cp1250.h"
#include "DaneTips.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

void RingwardenCore::btnRozpocznijClick() {
    if (m_timer.isActive()) {
        m_timer.stop();
        return;
    }
    PollTick();
    m_timer.start();
}

void RingwardenCore::PollTick() {
    // A modal box opened inside a tick lets timer events run; they must not start a second tick.
    if (m_inTick) return;
    m_inTick = true;
    const DateTime now = m_clock.now();
    std::vector<RegisterRow> rows = m_dane.rows();
    const std::vector<RegisterRow> before = rows;
    std::vector<ReadAttempt> attempts;
    const auto add = [&](std::vector<ReadAttempt> more) {
        attempts.insert(attempts.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    };
    TextList letters;
    try {
        m_scheduler.beginTick();
        add(ApplyGprsReads(rows, now));
        m_scheduler.ResetDailyCycle(rows, now);
        add(m_scheduler.CollectResults(rows, now));
        add(m_scheduler.StartDueReads(rows, now, letters));
    } catch (const std::exception& e) {
        // What was done stays done; an unattended tick shows no box.
        reportOnce(std::string("Błąd cyklu odczytów: ") + e.what());
    }
    recordAttempts(attempts, now);
    if (!m_ports.empty() && letters.size() == m_ports.size()) {
        m_modemLetters = letters;
        emit modemGridChanged();
    }
    printChanges(rows, now);
    if (m_eventsOpen && !m_events.cycles(before, rows, now).empty()) emit eventsChanged();
    m_dane.updateRows(std::move(rows));
    refreshToday();
    tellEventErrors();
    m_inTick = false;
}

void RingwardenCore::printChanges(const std::vector<RegisterRow>& rows, const DateTime& now) {
    // One line per vehicle whose state changed: the console tells what happened unattended, in the
    // words of the light's tooltip.
    for (const RegisterRow& v : rows) {
        const std::string state =
            std::to_string(v.status) + "/" + std::to_string(v.StatusKoncowy) + "/" + v.zrodlo + "/" + v.Port;
        std::string& last = m_printedStates[v.Auto];
        if (last == state) continue;
        last = state;
        std::cout << now.isoTime() << " " << FromCp1250(v.Auto).toStdString() << ": "
                  << LightMeaning(v.status, v.StatusKoncowy, !v.Port.empty()).toStdString() << ", status "
                  << v.status << ", źródło " << FromCp1250(v.zrodlo).toStdString()
                  << (v.Port.empty() ? "" : ", odczyt na " + v.Port) << std::endl;
    }
}

void RingwardenCore::CollectResults() {
    const DateTime now = m_clock.now();
    std::vector<RegisterRow> rows = m_dane.rows();
    const std::vector<RegisterRow> before = rows;
    recordAttempts(m_scheduler.CollectResults(rows, now), now);
    // A save collects too: a cycle its last attempt ends is told here, not at a tick that may never come.
    if (m_eventsOpen && !m_events.cycles(before, rows, now).empty()) emit eventsChanged();
    m_dane.updateRows(std::move(rows));
}

void RingwardenCore::btnTerazClick(int row) {
    if (row < 0 || row >= m_dane.rowCount()) return;
    std::vector<RegisterRow> rows = m_dane.rows();
    if (!m_scheduler.MakeFirstDue(rows, m_dane.row(row).Auto, m_clock.now())) {
        m_op.ShowInfoMessage(QStringLiteral("Auto jest w trakcie odpytywania! Operacja anulowana."));
        return;
    }
    m_dane.updateRows(std::move(rows));
    PollTick();
}

void RingwardenCore::reportOnce(const std::string& cause) {
    if (cause == m_lastCause) return;
    m_lastCause = cause;
    std::cerr << cause << std::endl;
}

void RingwardenCore::noteSkippedGprsLine(const SkippedGprsLine& skipped) {
    // Bounded over months of ticks: past this many contents the record starts anew.
    constexpr size_t MaxNoted = 10000;
    if (m_notedGprsLines.size() >= MaxNoted) m_notedGprsLines.clear();
    if (!m_notedGprsLines.insert(skipped.line + '\n' + skipped.why).second) return;
    std::cerr << "Plik " << m_gprsFile << ": pominięto wiersz " << FromCp1250(skipped.line).toStdString()
              << " (" << skipped.why << ")" << std::endl;
}

std::vector<ReadAttempt> RingwardenCore::ApplyGprsReads(std::vector<RegisterRow>& rows, const DateTime& now) {
    std::error_code ec;
    if (!fs::exists(m_gprsFile, ec)) return {};
    try {
        GprsTable table = ReadGprsTable(m_gprsFile);
        m_daneGprs.setRows(std::move(table.rows));
        for (const SkippedGprsLine& skipped : table.skipped)
            noteSkippedGprsLine(skipped);
    } catch (const std::exception& e) {
        // Changes nothing: the file may be half way through a copy by hand; the next tick reads again.
        reportOnce("Plik " + m_gprsFile + " nie został odczytany: " + e.what());
        return {};
    }
    const GprsReads reads = GprsReadsOf(m_daneGprs.rows());
    ::ApplyGprsReads(rows, reads, m_settings.dni, now);
    return m_history.newGprsReads(rows, reads);
}
