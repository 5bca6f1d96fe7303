#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fleet pages' users, managed from the command line beside a running server (which takes the
// change within seconds): no window, no guard, nothing listened on, only the users file written.
inline constexpr std::string_view WebUserAddOption = "--www-uzytkownik";  // NAME: add or change
inline constexpr std::string_view WebUsersListOption = "--www-uzytkownicy";
inline constexpr std::string_view WebUserRemoveOption = "--www-usun";     // NAME

bool IsWebUserOption(std::string_view argument);

// Asks for a password with a prompt; nothing when it cannot (why says so).
using PasswordAsk = std::function<std::optional<std::string>(const std::string& prompt, std::string& why)>;

// option: one of the three; args: the words after it. The data folder is Katalog of serwer.ini in
// programFolder, a relative one taken from the current folder as the server takes it. A new
// password is asked twice. Returns 0 done, 1 failed, 2 a bad command line.
int RunWebUserCommand(std::string_view option, const std::vector<std::string>& args,
                      const std::filesystem::path& programFolder, const PasswordAsk& ask, std::ostream& out,
                      std::ostream& err);

// The least length of a new password, in characters.
inline constexpr int ShortestWebPassword = 8;
