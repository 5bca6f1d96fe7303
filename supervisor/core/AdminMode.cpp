#include "AdminMode.h"

#include "Cp1250.h"
#include "IniFile.h"
#include "OperatorInterface.h"
#include "PasswordHash.h"
#include "Settings.h"

namespace {

unsigned char rotateLeft(unsigned char b, int n) {
    return static_cast<unsigned char>((b << n) | (b >> (8 - n)));
}

} // namespace

std::string EncodePassword(const std::string& plain) {
    std::string coded = plain;
    for (char& c : coded)
        c = static_cast<char>(rotateLeft(static_cast<unsigned char>(c), PasswordRotation));
    return coded;
}

std::string DecodePassword(const std::string& coded) {
    std::string plain = coded;
    for (char& c : plain)
        c = static_cast<char>(rotateLeft(static_cast<unsigned char>(c), 8 - PasswordRotation));
    return plain;
}

std::string HashPassword(const QString& password) {
    return Argon2idHash(password.toUtf8().toStdString());
}

bool IsPasswordHash(const std::string& stored) {
    return IsArgon2idHash(stored);
}

bool PasswordMatches(const std::string& stored, const QString& typed) {
    if (IsPasswordHash(stored)) return Argon2idMatches(stored, typed.toUtf8().toStdString());
    // Older installations stored the password rotated; compared byte for byte as they did.
    return DecodePassword(stored) == ToCp1250(typed);
}

ControlStates actlstUpdateRules(const ControlInputs& in) {
    ControlStates s;
    s.btnTerazEnabled = in.timerRunning && in.registerHasRows;
    s.btnChangePassVisible = in.isAdmin;
    s.btnLogAsAdminCaption = in.isAdmin ? QStringLiteral("Wyloguj") : QStringLiteral("Loguj jako Admin");
    s.registerActionsEnabled = in.isAdmin && !in.timerRunning;
    s.tsUstawieniaVisible = in.isAdmin && !in.timerRunning;
    s.btnRozpocznijCaption = in.timerRunning ? QStringLiteral("Wstrzymaj...") : QStringLiteral("Rozpocznij");
    s.btnRozpocznijBold = !in.timerRunning;
    // Stopping never needs a modem: an unplugged one must not lock the administrator out.
    s.btnRozpocznijEnabled = in.timerRunning || (in.anyModem && in.registerHasRows);
    s.pnPolaczeniaVisible = !in.anyModem;
    const QString login = QStringLiteral("„Loguj jako Admin”");
    if (in.timerRunning) s.registerActionsTip = QStringLiteral("Zatrzymaj odpytywanie, aby zmieniać rejestr");
    if (!in.isAdmin)
        s.registerActionsTip +=
            in.timerRunning
                ? QStringLiteral("\nPotrzebne jest też logowanie jako administrator (%1)").arg(login)
                : QStringLiteral("Zaloguj się jako administrator (%1), aby zmieniać rejestr").arg(login);
    return s;
}

void AdminMode::AdminLogin(OperatorInterface& op) {
    if (m_isAdmin) {
        m_isAdmin = false;
        return;
    }
    if (m_storedPassword.empty()) {
        // An empty entry must not open administrator mode: a password is set first.
        SetPassword(op);
        return;
    }
    const QString typed = op.askLoginPassword();
    m_isAdmin = PasswordMatches(m_storedPassword, typed);
    if (m_isAdmin && !IsPasswordHash(m_storedPassword)) {
        // The rotated text is the password in the clear: replace it now that it is known.
        const std::string hash = HashPassword(typed);
        SettingsIni(m_settingsFile).writeString("database", "init", hash);
        m_storedPassword = hash;
    }
}

void AdminMode::SetPassword(OperatorInterface& op) {
    const QString answer = op.AskNewPassword();
    if (answer.isEmpty()) return;
    const std::string hash = HashPassword(answer);
    SettingsIni(m_settingsFile).writeString("database", "init", hash);
    m_storedPassword = hash;
    m_isAdmin = true;
}
