#pragma once

#include "DateTime.h"

#include <filesystem>
#include <string>

// A file that could not be read whole is kept before anything is written over it: beside it, as
// <name>.<YYYY-MM-DD_HH-MM-SS>.bad, or <name>.<YYYY-MM-DD_HH-MM-SS>.<n>.bad (n = 2, 3, ...) when that
// name is taken. An earlier set-aside file is never written over.

// The name for the attempt-th try (0 first).
std::string SetAsideName(const std::string& fileName, const DateTime& now, int attempt = 0);

// Keeps the file's bytes under the set-aside name and returns that path; an earlier set-aside file
// holding the same bytes is returned instead of a new copy. A copy when the file can be
// read and the copy fits on the disk; otherwise a second link to the same file, which the programs'
// replace-by-rename writes leave untouched; otherwise the file itself is renamed. Throws
// std::runtime_error when none of these works.
std::filesystem::path SetAsideBadFile(const std::filesystem::path& file, const DateTime& now);

// The operator's note for a file not read whole, once it has been kept: "Plik <file> nie został
// odczytany w całości (<why>). Zachowano go jako <kept>." (or why it could not be kept).
std::string SetAsideNote(const std::filesystem::path& file, const std::string& why, const DateTime& now);

// Moves the file itself to the set-aside name, leaving its place free, and returns the new path.
// Throws std::runtime_error when it cannot be moved.
std::filesystem::path MoveAside(const std::filesystem::path& file, const DateTime& now);
