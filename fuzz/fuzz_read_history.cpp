// A vehicle's read history file: the line parser, the reader that goes forwards a block at a time,
// the readers that go backwards from the end, and the writer's lines read back.
#include "FileIo.h"
#include "ReadHistory.h"
#include "ScratchFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool sameFields(const HistoryEntry& a, const HistoryEntry& b) {
    return a.time == b.time && a.port == b.port && a.counter == b.counter && a.code == b.code &&
           a.source == b.source && a.durationSeconds == b.durationSeconds &&
           a.foundAtStartUp == b.foundAtStartUp;
}

bool same(const HistoryEntry& a, const HistoryEntry& b) {
    return sameFields(a, b) && a.meaning == b.meaning;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const DateTime since =
        DateTime::fromParts(2024, 5, 1).addDays(input.ConsumeIntegralInRange<int>(-400, 400));
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::string path = (scratchFolder() / HistoryFileName).string();
    WriteFileAtomically(path, text);

    // In memory and from the file a block at a time: the same lines, the same damage.
    const HistoryRead inMemory = ReadHistoryText(text);
    const HistoryRead read = ReadHistoryFile(path);
    check(read.entries.size() == inMemory.entries.size());
    for (std::size_t i = 0; i < read.entries.size(); ++i)
        check(same(read.entries[i], inMemory.entries[i]));
    check(read.damaged == inMemory.damaged);

    // From the end: the newest good line is the last one in the file.
    const auto last = LastHistoryEntry(path);
    check(last.has_value() == !read.entries.empty());
    if (last) check(same(*last, read.entries.back()));

    // From a day on: the lines after the last one more than eight days older, from that day on.
    const DateTime oldEnough = since.addDays(-8);
    std::size_t first = 0;
    for (std::size_t i = read.entries.size(); i-- > 0;)
        if (read.entries[i].time < oldEnough) {
            first = i + 1;
            break;
        }
    std::vector<HistoryEntry> expected;
    for (std::size_t i = first; i < read.entries.size(); ++i)
        if (read.entries[i].time >= since) expected.push_back(read.entries[i]);
    const HistoryRead tail = ReadHistorySince(path, since);
    check(tail.entries.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        check(same(tail.entries[i], expected[i]));

    // Every good line written again reads back the same (its meaning comes from the code's table).
    for (const HistoryEntry& e : read.entries) {
        check(e.meaning.size() <= 200 && e.port.size() <= 64);
        ReadAttempt a;
        a.time = e.time;
        a.port = e.port;
        a.counter = e.counter;
        a.code = e.code;
        a.source = e.source;
        a.durationSeconds = e.durationSeconds;
        a.foundAtStartUp = e.foundAtStartUp;
        const std::string line = HistoryLineText(a);
        check(line.size() >= 2 && line.ends_with("\r\n"));
        const auto back = ParseHistoryLine(std::string_view(line).substr(0, line.size() - 2));
        check(back.has_value() && sameFields(*back, e));
    }
    return 0;
}
