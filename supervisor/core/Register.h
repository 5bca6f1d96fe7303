#pragma once

#include "DateTime.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The values of status: the attempt state of the vehicle's daily cycle, 1 to 9 counting its failed
// attempts.
namespace CycleStatus {
inline constexpr int Begun = -1;           // begun, no attempt failed yet
inline constexpr int NoFurtherAttempt = 0; // read (by modem or GPRS), or the tenth attempt failed
inline constexpr int MostFailed = 9;       // the failures a cycle counts; the next one ends it
} // namespace CycleStatus

// The values of StatusKoncowy, the cycle's outcome, drawn as the vehicle's light.
namespace Light {
inline constexpr int Green = 0;  // the last read succeeded
inline constexpr int Yellow = 1; // the last attempt failed and another is planned
inline constexpr int Red = 2;    // no successful read in this cycle
} // namespace Light

// One vehicle of the register. Texts are Windows-1250 bytes; times of day are DateTimes on the zero
// date (see TimeOfDay).
struct RegisterRow {
    std::string Auto;
    std::string Telefon; // at most TelefonWidth characters
    std::string Port;
    std::array<bool, 7> days{}; // pn, wt, sr, cz, pt, so, nd
    int status = CycleStatus::Begun;
    std::optional<DateTime> CzasZdarzenia;
    DateTime starttime;
    bool aktualizowac = false;
    int StatusKoncowy = Light::Red;
    DateTime PoczatekOdpytywania;
    std::optional<DateTime> DataZdarzenia;
    std::optional<DateTime> OstDobryOdczyt;
    std::string zrodlo = "M";
    // The day whose cycle was given up (no further attempt, red), kept over a restart.
    std::optional<DateTime> givenUpOn;
    // The day the vehicle was added to the register; nothing for a vehicle older than that key.
    std::optional<DateTime> addedOn;
};

constexpr size_t TelefonWidth = 20;

// A value of config.ini that does not convert.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// config.ini keys of the seven days, Monday first.
extern const std::array<const char*, 7> DayKeys;

// The 30 December 1899 of the old installations: "no date".
DateTime ZeroDate();

// The vehicle folders of the data folder, in listing order: each sub-folder holding a config.ini,
// unless its name holds ".old" (retired). A name with a control character (it could not travel in
// the reader's result line) is left out, its error added to errors.
std::vector<std::string> VehicleFolderNames(const std::string& dataFolder, std::vector<std::string>& errors);

// Loads every vehicle folder of the data folder, in listing order, appending to rows. A vehicle whose
// stored state does not convert starts a new cycle; one whose config.ini cannot be read, or whose
// name holds a control character (it could not travel in the reader's result line), is left out.
// Their errors are added to errors.
void LoadRegisterRows(const std::string& dataFolder, const DateTime& now, std::vector<RegisterRow>& rows,
                      std::vector<std::string>& errors);
// One vehicle from its config.ini. A stored state that does not convert leaves the vehicle at the start
// of a new cycle and puts the conversion error into *error, or throws ConversionError without one.
RegisterRow LoadVehicle(const std::string& folder, const std::string& name, const DateTime& now,
                        std::string* error = nullptr);
// Order by start time; equal times keep the order of the names, so every start shows the same order.
void SortByStartTime(std::vector<RegisterRow>& rows);

// The key of section status that keeps a given-up day: its date, empty when the day is not given up.
// A file without it loads as before it existed.
extern const char* const GivenUpKey;

// The key of section status that keeps the day the vehicle was added (its date), written when it is
// added. A file without it loads as before it existed.
extern const char* const AddedKey;
// The file that makes a sub-folder of the data folder a vehicle.
extern const char* const ConfigFileName;

// Writes aktualizowac and the section status of every vehicle folder that has a row. Keys written
// before a failure stay written; a failing vehicle does not stop the others. Returns the errors.
std::vector<std::string> SaveStatusRows(const std::string& dataFolder, const std::vector<RegisterRow>& rows);

// Removes the temporary files that a crash during a save can leave beside config.ini and the read
// history in the vehicle folders (retired ones too), and nothing else. Returns their paths.
std::vector<std::string> RemoveConfigLeftovers(const std::string& dataFolder);

// Writes telefon, starttime and the seven day keys into <folder>/config.ini, and with addedOn (a new
// vehicle) the day it was added.
void WriteVehicleConfig(const std::string& folder, const std::string& telefon, const DateTime& starttime,
                        const std::array<bool, 7>& days,
                        const std::optional<DateTime>& addedOn = std::nullopt);

// The retired name of a deleted vehicle folder: <Auto>.old, or <Auto>.old.N when taken.
std::string RetiredFolderName(const std::string& dataFolder, const std::string& autoName);
