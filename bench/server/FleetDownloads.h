#pragma once

#include <filesystem>
#include <string>

// The read hour at fleet scale: `vehicles` devices due for their full download at once (1,024 pages
// that do not compress), beside `positions` vehicles read today that report every `everyMs`. Prints
// each download's stages (from its vehicle's first report to the delete sent), a histogram of each
// stage with its share of the time, when the last archive was stored, the server's CPU per archive
// and by thread, and how long positions waited. Checks the free disk space first.
// ini: more lines for serwer.ini after those of [Ustawienia] the benchmark sets.
void FleetDownloads(const std::filesystem::path& root, int vehicles, int positions, int everyMs,
                    bool perDownload, const std::string& ini = {});
