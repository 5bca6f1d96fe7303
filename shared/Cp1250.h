#pragma once

#include <QString>

#include <string>
#include <string_view>

// The programs keep texts as Windows-1250 bytes; these turn them into Qt strings and back at the
// window's edge only.
QString FromCp1250(std::string_view bytes);
// Characters Windows-1250 lacks become '?'.
std::string ToCp1250(const QString& text);
