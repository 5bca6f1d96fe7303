#include "RingwardenCore.h"

#include "IniFile.h"

void RingwardenCore::AdminLogin() {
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
            SettingsIni(settingsFile()).writeString("database", "init", hash);
            m_storedPassword = hash;
        }
    });
}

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

ControlStates RingwardenCore::controlStates() const {
    ControlInputs in;
    in.isAdmin = m_isAdmin;
    in.timerRunning = m_timer.isActive();
    in.registerHasRows = m_dane.rowCount() > 0;
    in.anyModem = AnyModemOrOwnReader();
    return actlstUpdateRules(in);
}
