// An INI file as found, then one key written: the key reads back as written and every other line
// of the file stays as it was.
#include "FileIo.h"
#include "IniFile.h"
#include "ScratchFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

// Names and values a caller can write and read back: no line break, no blank at either end, no
// ']' in a section name, no '=' in a key nor a key that reads as a comment or a header.
bool writable(const std::string& section, const std::string& key, const std::string& value) {
    const std::string_view breaks("\r\n", 2);
    if (section.find_first_of(breaks) != std::string::npos || section.find(']') != std::string::npos ||
        !trimmed(section))
        return false;
    if (key.empty() || key.find_first_of("\r\n=") != std::string::npos || !trimmed(key) || key[0] == ';' ||
        key[0] == '[')
        return false;
    if (value.find_first_of(breaks) != std::string::npos || !trimmed(value)) return false;
    // A value in a pair of like quotes reads without them.
    return !(value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(32);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string value = input.ConsumeRandomLengthString(64);
    const std::string file = input.ConsumeRemainingBytesAsString();
    if (!writable(section, key, value)) return -1;

    const auto path = scratchFolder() / "test.ini";
    WriteFileAtomically(path, file);
    IniFile ini(path);
    if (file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF")) {
        // UTF-16 text cannot be read, so it must never be written over either.
        bool refused = false;
        try {
            ini.writeString(section, key, value);
        } catch (const std::runtime_error&) {
            refused = true;
        }
        check(refused && ReadWholeFile(path) == file);
        return 0;
    }
    const std::vector<std::string> before = ini.lines();
    const bool held = ini.valueExists(section, key) && ini.readString(section, key, "") == value;
    (void)ini.readInteger(section, key, 0); // any text, any sign and base prefix
    (void)ini.readSectionKeys(section);

    ini.writeString(section, key, value);
    check(ini.readString(section, key, value + "-") == value);
    check(ini.valueExists(section, key) && ini.sectionExists(section));
    if (held) {
        check(ReadWholeFile(path) == file);
        return 0;
    }

    // The key's line replaced or inserted, or its section added at the end with it.
    const std::vector<std::string> after = ini.lines();
    const std::string line = key + "=" + value;
    if (after.size() == before.size()) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) {
                check(after[i] == line);
                ++differing;
            }
        check(differing == 1);
    } else if (after.size() == before.size() + 1) {
        std::size_t i = 0;
        while (i < before.size() && after[i] == before[i])
            ++i;
        check(after[i] == line);
        check(std::equal(before.begin() + static_cast<std::ptrdiff_t>(i), before.end(),
                         after.begin() + static_cast<std::ptrdiff_t>(i) + 1));
    } else {
        check(after.size() == before.size() + 2);
        check(std::equal(before.begin(), before.end(), after.begin()));
        check(after[before.size()] == "[" + section + "]" && after.back() == line);
    }
    return 0;
}
