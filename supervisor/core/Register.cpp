#include "Register.h"

#include "Cp1250.h"
#include "CutValue.h"
#include "FileIo.h"
#include "IniFile.h"
#include "ReadHistory.h"
#include "SetAside.h"
#include "Utilities.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// The position is the index into VehicleRow::days, so 0 is Monday both when loading and when
// writing. A changed order here would shift the days of existing files.
const std::array<const char*, 7> DayKeys = {"poniedzialek", "wtorek", "sroda",    "czwartek",
                                            "piatek",       "sobota", "niedziela"};

const char* const GivenUpKey = "rezygnacja";
const char* const AddedKey = "dodano";
const char* const ConfigFileName = "config.ini";

namespace {

bool flag(const IniFile& ini, const char* section, const char* key) {
    return ini.readString(section, key, "N") == "T"; // only the exact "T" counts
}

const char* flagText(bool value) {
    return value ? "T" : "N";
}

// Allows leading spaces and one plus, but nothing after the digits: " +5" gives 5, while "5 " and
// an empty text give nothing.
std::optional<int> parseInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string quoted(const std::string& value) {
    return "'" + CutValue(value, Cp1250Ellipsis) + "'";
}

} // namespace

DateTime ZeroDate() {
    return DateTime::fromParts(1899, 12, 30);
}

namespace {

// Today's success, and today's given-up cycle, survive a restart; anything else begins the cycle anew.
void applyStoredState(const IniFile& ini, RegisterRow& row, const DateTime& now) {
    const std::string stan = ini.readString("status", "stan", "");
    if (stan.empty()) return;
    const auto state = parseInteger(stan);
    if (!state) throw ConversionError(quoted(stan) + " is not a valid integer value");
    if (*state != 0) return;
    const auto givenUp = DateTime::parseDate(ini.readString("status", GivenUpKey, ""));
    const bool givenUpToday = givenUp && *givenUp == now.date();
    const std::string data = ini.readString("status", "data", "");
    std::optional<DateTime> date;
    if (!data.empty()) {
        date = DateTime::parseDate(data);
        if (!date) throw ConversionError(quoted(data) + " is not a valid date");
    }
    const bool eventToday = date && *date == now.date();
    if (!eventToday && !givenUpToday) return;
    if (eventToday) {
        const std::string czas = ini.readString("status", "czas", "");
        std::optional<int> time = 0;
        if (!czas.empty()) time = DateTime::parseTimeOfDay(czas);
        if (!time) throw ConversionError(quoted(czas) + " is not a valid time");
        row.DataZdarzenia = date;
        row.CzasZdarzenia = TimeOfDay(*time);
    }
    row.status = CycleStatus::NoFurtherAttempt;
    row.StatusKoncowy = givenUpToday ? Light::Red : Light::Green;
    if (givenUpToday) row.givenUpOn = givenUp;
}

} // namespace

RegisterRow LoadVehicle(const std::string& folder, const std::string& name, const DateTime& now,
                        std::string* error) {
    const IniFile ini(JoinPath(folder, ConfigFileName));
    RegisterRow row;
    row.Auto = name;
    row.Telefon = ini.readString("config", "telefon", "").substr(0, TelefonWidth);
    for (size_t d = 0; d < DayKeys.size(); ++d)
        row.days[d] = flag(ini, "config", DayKeys[d]);
    const auto start = DateTime::parseTimeOfDay(ini.readString("config", "starttime", "12:00:00"));
    row.starttime = TimeOfDay(start.value_or(12 * 3600));
    row.PoczatekOdpytywania = row.starttime;
    row.aktualizowac = flag(ini, "config", "aktualizowac");
    if (auto last = DateTime::parseDateTime(ini.readString("status", "ostakt", ""));
        last && *last != ZeroDate())
        row.OstDobryOdczyt = last;
    row.zrodlo = ini.readString("config", "zrodlo", "M").substr(0, 1); // a one-letter field
    row.addedOn = DateTime::parseDate(ini.readString("status", AddedKey, ""));

    try {
        applyStoredState(ini, row, now);
    } catch (const ConversionError& e) {
        if (!error) throw;
        *error = e.what();
    }
    return row;
}

namespace {
// What the close or an edit would write over although it was never read: the values that took
// their defaults, repeated keys, zero bytes. Texts in Windows-1250, as the register's errors.
std::vector<std::string> configProblems(const IniFile& ini) {
    std::vector<std::string> problems;
    for (const std::string& d : ini.damage())
        problems.push_back(ToCp1250(QString::fromUtf8(d)));
    const std::string start = ini.readString("config", "starttime", "");
    if (!start.empty() && !DateTime::parseTimeOfDay(start))
        problems.push_back(quoted(start) + " is not a valid time");
    const std::string last = ini.readString("status", "ostakt", "");
    if (!last.empty() && !DateTime::parseDateTime(last))
        problems.push_back(quoted(last) + " is not a valid date");
    for (const char* key : {GivenUpKey, AddedKey}) {
        const std::string date = ini.readString("status", key, "");
        if (!date.empty() && !DateTime::parseDate(date))
            problems.push_back(quoted(date) + " is not a valid date");
    }
    return problems;
}

// Joins the problems and adds where the file was kept, or why it could not be. A failure to keep
// it is only text, so the vehicle stays in the register. Needs at least one problem, or the text
// would begin with the separator.
std::string setAside(const std::string& file, const std::vector<std::string>& problems, const DateTime& now) {
    std::string text;
    for (const std::string& p : problems)
        text += (text.empty() ? "" : "; ") + p;
    try {
        return text + "; " + ToCp1250(QStringLiteral("plik zachowano jako ")) +
               SetAsideBadFile(file, now).string();
    } catch (const std::exception& e) {
        return text + "; " + ToCp1250(QStringLiteral("pliku nie udało się zachować: ")) + e.what();
    }
}
} // namespace

namespace {
bool hasControlCharacter(const std::string& name) {
    // Where char is signed, Windows-1250 letters above 0x7F are negative. Without the test for c
    // >= 0 they would pass as below 0x20 and the vehicle would be left out.
    return std::any_of(name.begin(), name.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
}

// The name with its control characters shown as \xNN, so the message keeps its lines.
std::string shownName(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        if ((c >= 0 && c < 0x20) || c == 0x7F) {
            // Room for the four characters of one code and the closing zero: a tab becomes \x09.
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}
} // namespace

TextList VehicleFolderNames(const std::string& dataFolder, std::vector<std::string>& errors) {
    TextList names;
    ListSubfolders(dataFolder, names);
    TextList vehicles;
    for (const std::string& name : names) {
        if (name.find(".old") != std::string::npos) continue;
        std::error_code ec;
        if (!fs::is_regular_file(JoinPath(JoinPath(dataFolder, name), ConfigFileName), ec)) continue;
        if (hasControlCharacter(name)) {
            // Its result line would be cut in two: a read that never ends, dialled at every tick.
            errors.push_back(shownName(name) + ": " +
                             ToCp1250(QStringLiteral("nazwa katalogu zawiera znaki sterujące, których nie "
                                                     "przeniesie wiersz wyniku odczytu; auto pominięto")));
            continue;
        }
        vehicles.push_back(name);
    }
    return vehicles;
}

void LoadRegisterRows(const std::string& dataFolder, const DateTime& now, std::vector<RegisterRow>& rows,
                      std::vector<std::string>& errors) {
    for (const std::string& name : VehicleFolderNames(dataFolder, errors)) {
        const std::string folder = JoinPath(dataFolder, name);
        std::string error;
        try {
            rows.push_back(LoadVehicle(folder, name, now, &error));
        } catch (const std::runtime_error& e) {
            // An unreadable config.ini: the vehicle stays out, so nothing is ever written over it.
            errors.push_back(name + ": " + e.what());
            continue;
        }
        std::vector<std::string> problems = configProblems(IniFile(JoinPath(folder, ConfigFileName)));
        if (!error.empty()) problems.insert(problems.begin(), error);
        if (!problems.empty())
            errors.push_back(name + ": " + setAside(JoinPath(folder, ConfigFileName), problems, now));
    }
}

void SortByStartTime(std::vector<RegisterRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const RegisterRow& a, const RegisterRow& b) {
        if (a.starttime != b.starttime) return a.starttime < b.starttime;
        return a.Auto < b.Auto;
    });
}

std::vector<std::string> SaveStatusRows(const std::string& dataFolder, const std::vector<RegisterRow>& rows) {
    std::vector<std::string> errors;
    TextList names;
    ListSubfolders(dataFolder, names);
    for (const std::string& name : names) {
        const std::string configFile = JoinPath(JoinPath(dataFolder, name), ConfigFileName);
        std::error_code ec;
        if (!fs::is_regular_file(configFile, ec)) continue;
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const RegisterRow& r) { return r.Auto == name; });
        if (row == rows.end()) continue;
        try {
            // One replacement per vehicle, and none when nothing changed: a close stays quick.
            IniFile(configFile)
                .writeValues({
                    {"config", "aktualizowac", flagText(row->aktualizowac)},
                    {"status", "stan", std::to_string(row->status)},
                    {"status", "data", row->DataZdarzenia.value_or(ZeroDate()).isoDate()},
                    {"status", "czas", row->CzasZdarzenia.value_or(TimeOfDay(0)).isoTime()},
                    {"status", "ostakt", row->OstDobryOdczyt.value_or(ZeroDate()).isoDateTime()},
                    {"status", "zrodlo", row->zrodlo},
                    {"status", GivenUpKey,
                     row->status == CycleStatus::NoFurtherAttempt && row->StatusKoncowy == Light::Red &&
                             row->givenUpOn
                         ? row->givenUpOn->isoDate()
                         : std::string()},
                    // Also clears a date that did not convert, kept aside at the start.
                    {"status", AddedKey, row->addedOn ? row->addedOn->isoDate() : std::string()},
                });
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    }
    return errors;
}

std::vector<std::string> RemoveConfigLeftovers(const std::string& dataFolder) {
    std::vector<std::string> removed;
    TextList names;
    ListSubfolders(dataFolder, names);
    for (const std::string& name : names) {
        const std::string folder = JoinPath(dataFolder, name);
        for (const std::string& file : RemoveAtomicLeftovers(folder, [](std::string_view target) {
                 return target == ConfigFileName || target == HistoryFileName;
             }))
            removed.push_back(JoinPath(folder, file));
    }
    return removed;
}

void WriteVehicleConfig(const std::string& folder, const std::string& telefon, const DateTime& starttime,
                        const std::array<bool, 7>& days, const std::optional<DateTime>& addedOn) {
    if (telefon.find_first_of("\r\n") != std::string::npos)
        throw std::invalid_argument("Numer telefonu zawiera znak końca wiersza");
    std::vector<IniValue> values = {{"config", "telefon", telefon},
                                    {"config", "starttime", starttime.isoTime()}};
    for (size_t d = 0; d < DayKeys.size(); ++d)
        values.push_back({"config", DayKeys[d], flagText(days[d])});
    if (addedOn) values.push_back({"status", AddedKey, addedOn->isoDate()});
    IniFile(JoinPath(folder, ConfigFileName)).writeValues(values);
}

// Tries A.old, then A.old.1, A.old.2 and so on. A dangling link does not exist for fs::exists yet
// takes the name, hence the second test. The name is only chosen here, not reserved; the caller
// renames.
std::string RetiredFolderName(const std::string& dataFolder, const std::string& autoName) {
    std::string name = autoName + ".old";
    std::error_code ec;
    for (int n = 1;
         fs::exists(JoinPath(dataFolder, name), ec) || fs::is_symlink(JoinPath(dataFolder, name), ec); ++n)
        name = autoName + ".old." + std::to_string(n);
    return name;
}
