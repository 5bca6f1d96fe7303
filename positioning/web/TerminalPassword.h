#pragma once

#include <optional>
#include <string>

// A password typed on the process's controlling terminal (/dev/tty), not echoed; never an argument,
// which every user of the machine could read in the process list. The prompt goes to the terminal
// too. Nothing when there is no terminal or the input ended; why is then set (Polish).
std::optional<std::string> AskOnTerminal(const std::string& prompt, std::string& why);
