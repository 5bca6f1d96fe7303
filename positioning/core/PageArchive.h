#pragma once

#include "Clock.h"
#include "Logs.h"
#include "PageTable.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

class PageArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The archive's file name: registration number (made safe for a file name), time of day with '_'
// for ':', ".sve"; before ".sve" goes "_<attempt>" from the second attempt on.
std::string pageArchiveName(std::string_view registration, const DateTime& now, int attempt = 0);

// Logs the image size in the vehicle log, then writes the page image of table as the one entry
// "SOURCE" (Deflate 9, attributes 0, modified now) of a ZIP file in archiveFolder. An existing file
// is never replaced: the next free "_1", "_2", ... name is taken. Returns the path written.
// Throws PageArchiveError (or LogError) when nothing was stored; no partial file is left, and none
// ever stands under an archive's name, even while it is written or when the process is killed.
// The archive's name and the folder entry are on disk when it returns.
std::filesystem::path StorePageArchive(const PageTable& table, const std::filesystem::path& archiveFolder,
                                       std::string_view registration, const Clock& clock, LogSink& log);

// Builds a page archive in memory and reads it back; false when archiving cannot work. The start-up
// check that stands for the archive library file check.
bool ArchivingWorks();

// The ZIP bytes of one entry "SOURCE" holding content. Throws PageArchiveError.
std::string pageArchiveBytes(std::string_view content, const DateTime& modified);
