#pragma once

#include <optional>
#include <string>
#include <string_view>

// What of a telephone number may reach a modem after "ATD": Ringwarden's vehicle dialog refuses
// what the reader `online` would refuse to dial.
namespace dialing {

// The dial string of a telephone number: digits, one '+' before them all, ',' (a pause) and the
// modifiers W, P and T (either case, sent in capitals) are kept; blanks, '-', '(', ')' and '.' are
// dropped. Nothing when any other character is in the number, when it holds no digit, or when a '+'
// stands anywhere but first. '*' and '#' are refused: on a GSM modem they make a service code
// (call forwarding of the SIM, its number), not a call. ';' would send the rest as modem commands.
std::optional<std::string> DialString(std::string_view telephone);

} // namespace dialing
