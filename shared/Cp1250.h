#pragma once

#include <QString>

#include <string>
#include <string_view>

// The programs keep texts as Windows-1250 bytes; these turn them into Qt strings and back at the
// window's edge only.
QString FromCp1250(std::string_view bytes);
// Characters Windows-1250 lacks become '?'.
std::string ToCp1250(const QString& text);
// Windows-1250 bytes to UTF-8, for files that are UTF-8.
std::string Utf8FromCp1250(std::string_view bytes);
// A name taken from the file system (a vehicle's folder) as a person reads it: Windows-1250, with
// every control byte and every byte the code page leaves undefined shown as \xNN, so that nothing
// in a name is invisible or lost.
QString NameFromCp1250(std::string_view bytes);
