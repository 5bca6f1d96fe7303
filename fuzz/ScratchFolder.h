#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// One folder of this process for the files a target reads, in memory where the system has
// /dev/shm (every write of a file is flushed to disk, and the fuzzer writes millions); removed at exit.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string name = (base / "kesta-fuzz-XXXXXX").string();
        if (!mkdtemp(name.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return std::filesystem::path(name);
    }();
    return folder;
}
