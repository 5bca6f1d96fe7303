#pragma once

#include <QString>

#include <string>

class OperatorInterface;

// The rotation of older installations; kept only to read a password they stored.
constexpr int PasswordRotation = 3;
std::string EncodePassword(const std::string& plain);
std::string DecodePassword(const std::string& coded);

// Argon2id hash text of a password (its UTF-8 bytes), as stored in [database] init.
std::string HashPassword(const QString& password);
bool IsPasswordHash(const std::string& stored);
// Checks a typed password against the stored value: a hash, or the rotated text of an older
// installation.
bool PasswordMatches(const std::string& stored, const QString& typed);

// What the idle update rule sets on the main window.
struct ControlInputs {
    bool isAdmin = false;
    bool timerRunning = false;
    bool registerHasRows = false;
    bool anyModem = false;
};

struct ControlStates {
    bool btnTerazEnabled = false;
    bool btnChangePassVisible = false;
    QString btnLogAsAdminCaption;
    bool registerActionsEnabled = false; // actAddAuto, actEditAuto, actDelAuto
    bool tsUstawieniaVisible = false;
    QString btnRozpocznijCaption;
    bool btnRozpocznijBold = false;
    bool btnRozpocznijEnabled = false;
    bool pnPolaczeniaVisible = false;
    // Why the register actions are grey; empty while they work.
    QString registerActionsTip;

    bool operator==(const ControlStates&) const = default;
};

ControlStates actlstUpdateRules(const ControlInputs& in);

// Administrator mode of one run: whether the administrator is logged in, and the password as
// stored in [database] init of the settings file. The dialogs go through the operator; a failure
// (the settings file not writable) is thrown after what was done before it.
class AdminMode {
  public:
    // At start-up: nobody is logged in.
    void begin(std::string settingsFile, std::string storedPassword) {
        m_settingsFile = std::move(settingsFile);
        m_storedPassword = std::move(storedPassword);
        m_isAdmin = false;
    }
    bool IsAdmin() const { return m_isAdmin; }
    const std::string& StoredPassword() const { return m_storedPassword; }
    // Logs out when logged in; otherwise asks for the password, or for a new one when none is stored.
    void AdminLogin(OperatorInterface& op);
    void SetPassword(OperatorInterface& op);

  private:
    std::string m_settingsFile;
    std::string m_storedPassword;
    bool m_isAdmin = false;
};
