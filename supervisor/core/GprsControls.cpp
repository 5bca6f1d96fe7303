/*
 * Starts the GPRS server on the operator's click and stores the number of days for which a GPRS
 * download counts as a read. The click checks that the program exists and is not yet running
 * before it launches anything.
 */
#include "RingwardenCore.h"

#include "IniFile.h"
#include "OneInstance.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

void RingwardenCore::btnGPRSClick() {
    const ServerCommand command = BeaconhallCommand(m_programFolder, m_settings.parametr);
    // With an error code passed in, a path that cannot be examined counts as a missing file
    // instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(command.program, ec)) {
        m_op.ShowInfoMessage(WithFileAndFolder(QStringLiteral("Brak pliku serwera!"), command.program));
        return;
    }
    // A second copy would end at its own guard without a word; the operator hears why nothing opens.
    if (TOneInstance::isRunning(fs::path(command.program).filename().string())) {
        m_op.ShowInfoMessage(QStringLiteral("Serwer GPRS już działa."));
        return;
    }
    if (!m_children.start("GPRS", command.program, command.arguments, command.workingFolder))
        std::cerr << "Nie można uruchomić " << command.program << std::endl;
}

void RingwardenCore::WriteGprsDays(int dni) {
    // Brought into range first, so memory and the settings file hold the same number.
    m_settings.dni = GprsDaysInRange(dni);
    SettingsIni(settingsFile()).writeString("gprs", "dni", std::to_string(m_settings.dni));
}
