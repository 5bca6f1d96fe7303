#include "Settings.h"

#include "CutValue.h"
#include "Utilities.h"

#include <algorithm>

std::string SettingsFilePath(const std::string& programFolder) {
    return JoinPath(programFolder, "Ringwarden.ini");
}

IniFile SettingsIni(const std::string& settingsFile) {
    return IniFile(settingsFile, 0600);
}

namespace {
// An integer that does not convert takes its default, and the close writes over some of them.
std::vector<std::string> problemsOf(const IniFile& ini) {
    std::vector<std::string> problems = ini.damage();
    const std::pair<const char*, const char*> integers[] = {
        {"gprs", "dni"},
        {"okresy", "cykl_milisekundy"},
        {"okresy", "maly_okres_minuty"},
        {"okresy", "duzy_okres_minuty"},
        {"okresy", "reset_okres_minuty"},
        {"okresy", "autostart"},
        {"historia", "dni_przechowywania"},
        {"historia", "dni_bez_odczytu"},
    };
    for (const auto& [section, key] : integers) {
        const std::string value = ini.readString(section, key, "");
        if (!value.empty() && ini.readInteger(section, key, 0) != ini.readInteger(section, key, 1))
            problems.push_back("zła wartość " + std::string(key) + "=" + CutValue(value, Utf8Ellipsis));
    }
    return problems;
}
} // namespace

RingwardenSettings ReadSettings(const std::string& settingsFile, const std::string& programFolder) {
    const IniFile ini(settingsFile);
    RingwardenSettings s;
    s.problems = problemsOf(ini);
    s.init = ini.readString("database", "init", "");
    // Clamped at once, so 0 in the file becomes 1 and 12 becomes 7.
    s.dni = GprsDaysInRange(ini.readInteger("gprs", "dni", 3));
    s.parametr = ini.readString("gprs", "parametr", "");
    s.cyklMilisekundy = ini.readInteger("okresy", "cykl_milisekundy", 60000);
    s.malyOkresMinuty = ini.readInteger("okresy", "maly_okres_minuty", 30);
    s.duzyOkresMinuty = ini.readInteger("okresy", "duzy_okres_minuty", 360);
    s.resetOkresMinuty = ini.readInteger("okresy", "reset_okres_minuty", 5);
    // Any nonzero number turns it on, not just 1.
    s.autostart = ini.readInteger("okresy", "autostart", 0) != 0;
    s.dniPrzechowywania = HistoryDaysInRange(ini.readInteger("historia", "dni_przechowywania", 365));
    s.dniBezOdczytu = OverdueDaysInRange(ini.readInteger("historia", "dni_bez_odczytu", 7));
    s.destfolder = ini.readString("online", "destfolder", "");
    if (s.destfolder.empty()) // an empty value would make the current folder the data folder
        s.destfolder = JoinPath(programFolder, "Data");
    return s;
}

int GprsDaysInRange(int dni) {
    return std::clamp(dni, 1, 7);
}

int TimerInterval(int cyklMilisekundy) {
    // In milliseconds: 200 becomes 1000, and 60000 stays. There is no upper limit.
    return std::max(1000, cyklMilisekundy);
}

int HistoryDaysInRange(int dni) {
    // Only a lower limit: 10 becomes 31, while 365 is kept.
    return std::max(31, dni);
}

int OverdueDaysInRange(int dni) {
    return std::max(1, dni);
}
