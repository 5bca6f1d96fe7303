#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The operator's commands to a running server from the command line (Beaconhall --zatwierdz ...):
// a line appended to Beaconhall.polecenia in the data folder under an exclusive flock; the server
// takes the waiting lines every second or so and answers each in a file Beaconhall.wynik.<id> of
// its own. Only who may write the data folder can command the server, as only they could change
// its files.
struct ServerCommand {
    std::string id;                // digits and '-' only: it names the answer's file
    std::string kind;              // "zatwierdz", "odrzuc", "usun-bez-raportu"
    std::vector<std::string> args; // the vehicle (Windows-1250 bytes) and device, or the days
};

struct CommandAnswer {
    int status = 1;   // the command line's exit status: 0 done
    std::string text; // for the operator, UTF-8
};

inline constexpr const char* CommandFileName = "Beaconhall.polecenia";
std::filesystem::path CommandAnswerPath(const std::filesystem::path& dataFolder, const std::string& id);
// A fresh id for this process.
std::string NewCommandId();

// The command line's side. Throws std::runtime_error when the file cannot be written.
void PostCommand(const std::filesystem::path& dataFolder, const ServerCommand& command);
// Takes the command back when the server has not taken it yet; false when it has.
bool WithdrawCommand(const std::filesystem::path& dataFolder, const std::string& id);
// The answer once it is there (its file is removed then).
std::optional<CommandAnswer> TakeCommandAnswer(const std::filesystem::path& dataFolder,
                                               const std::string& id);

// The server's side: every command waiting, the file emptied. Lines that are no command are left
// out. Throws std::runtime_error when the file exists but cannot be read.
std::vector<ServerCommand> TakeCommands(const std::filesystem::path& dataFolder);
// Throws std::runtime_error.
void WriteCommandAnswer(const std::filesystem::path& dataFolder, const std::string& id,
                        const CommandAnswer& answer);

// One line of the file (no line end) and back.
std::string CommandText(const ServerCommand& command);
std::optional<ServerCommand> ParseCommand(std::string_view line);
