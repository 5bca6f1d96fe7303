#pragma once

#include <QString>

#include <string>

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
