#pragma once

#include "IniFile.h"

#include <string>
#include <vector>

// The run settings of Ringwarden.ini, read once at start-up.
struct RingwardenSettings {
    std::string init; // [database] init: the stored administrator password
    int dni = 3;
    std::string parametr;
    int cyklMilisekundy = 60000;
    int malyOkresMinuty = 30;
    int duzyOkresMinuty = 360;
    int resetOkresMinuty = 5;
    std::string destfolder; // the data folder
    bool autostart = false; // [okresy] autostart: polling starts right after start-up
    int dniPrzechowywania = 365; // [historia] dni_przechowywania: days a read history keeps
    int dniBezOdczytu = 7;       // [historia] dni_bez_odczytu: longest gap before a recorder is overdue
    // Why the file was not read whole (a number that is none, a repeated key...). Polish texts.
    std::vector<std::string> problems;
};

std::string SettingsFilePath(const std::string& programFolder);
// Ringwarden.ini holds the password hash: a file written anew is readable by its owner only.
IniFile SettingsIni(const std::string& settingsFile);
// Every value with its default when the key is missing or not a number (a problem). Throws std::runtime_error
// when the file exists but cannot be read.
RingwardenSettings ReadSettings(const std::string& settingsFile, const std::string& programFolder);
// The radio group offers 1 to 7 days; a value outside is brought to the nearest of them.
int GprsDaysInRange(int dni);
// The polling timer's interval: below one second the ports would be probed back to back.
int TimerInterval(int cyklMilisekundy);
// A history keeps at least the 30 days the fleet report counts.
int HistoryDaysInRange(int dni);
// An overdue threshold below one day would make every vehicle not read today overdue.
int OverdueDaysInRange(int dni);
