#pragma once

#include <optional>
#include <string>
#include <string_view>

// What of a telephone number may reach a modem after "ATD": Ringwarden's vehicle dialog refuses
// what the reader `online` would refuse to dial.
namespace dialing {

// The dial string of a telephone number: digits, '+', '*', '#', ',' and the modifiers W, P and T
// (either case, sent in capitals) are kept; blanks, '-', '(', ')' and '.' are dropped. Nothing when
// any other character is in the number (';' would send the rest as modem commands) or when nothing
// is left to dial.
std::optional<std::string> DialString(std::string_view telephone);

} // namespace dialing
