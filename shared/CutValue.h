#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A value quoted in a message to the operator is cut: a damaged file may hold a value of megabytes,
// and the message would stall the window that lays it out and outgrow the screen.
inline constexpr std::size_t QuotedValueLength = 40;
// The ellipsis that marks a cut, in the encoding of the message's text.
inline constexpr std::string_view Utf8Ellipsis = "\xE2\x80\xA6";
inline constexpr std::string_view Cp1250Ellipsis = "\x85";

// The first QuotedValueLength bytes of value, followed by ellipsis when something was cut.
std::string CutValue(std::string_view value, std::string_view ellipsis);
