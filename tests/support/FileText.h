#pragma once

// What the tests read back of the files the programs write: logs, Aktualne.txt, settings.

#include "FileIo.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

// The file's bytes; empty when there is no such file (yet).
inline std::string fileText(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? ReadWholeFile(p) : std::string();
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How often part stands in text, not overlapping.
inline std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = text.find(part, pos)) != std::string::npos; pos += part.size())
        ++n;
    return n;
}
