#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Who may read the fleet's pages: a file of ours in the data folder, one line a user (the name, a tab,
// the Argon2id hash text of the password), UTF-8, lines starting with '#' ignored. Only the user
// commands write it, whole, through a temporary file and a rename, so a running server reading it
// never meets half a file.
struct WebUser {
    std::string name;
    std::string hash;
    bool operator==(const WebUser&) const = default;
};

struct WebUserList {
    std::vector<WebUser> users;
    // Lines not taken, in Polish.
    std::vector<std::string> problems;

    const WebUser* find(std::string_view name) const;
};

inline constexpr const char* WebUsersFileName = "UzytkownicyWww.txt";
std::filesystem::path WebUsersFile(const std::filesystem::path& dataFolder);

// Why a name cannot be a user's (Polish); empty when it can: 1 to 64 letters, digits, '.', '-', '_'
// or '@', so that it travels in a form and a log line as it is.
std::string WebUserNameProblem(std::string_view name);

WebUserList ParseWebUsers(std::string_view text);
std::string WebUsersText(const std::vector<WebUser>& users);
// No file: no users. Throws std::runtime_error when it exists but cannot be read.
WebUserList ReadWebUsers(const std::filesystem::path& file);
// A new file is readable by its owner only. Throws std::runtime_error.
void WriteWebUsers(const std::filesystem::path& file, const std::vector<WebUser>& users);
