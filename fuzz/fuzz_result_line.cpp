// The reader's result line in a port's log file, keyed by the launch counter.
#include "FileIo.h"
#include "Ports.h"
#include "ReaderLaunch.h"
#include "ScratchFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int counter = input.ConsumeIntegralInRange<int>(-2, 1000);
    const std::string log = input.ConsumeRemainingBytesAsString();

    TPortRec port;
    port.PortName = "COM1";
    port.RunCount = counter;
    port.LogFile = (scratchFolder() / "COM1.txt").string();
    WriteFileAtomically(port.LogFile, log);
    const auto result = ReadResultLine(port);
    const auto direct = FindResultLine(log, counter);
    check(result.has_value() == direct.has_value());
    if (!result) return 0;
    check(result->vehicle == direct->vehicle && result->code == direct->code);

    // The line is "<counter>=<vehicle>", then a tab or '_' and the code when one was read.
    check(result->vehicle.find_first_of("\r\n") == std::string::npos);
    const std::string start = std::to_string(counter) + "=" + result->vehicle;
    std::size_t at = log.find(start);
    while (at != std::string::npos && at > 0 && log[at - 1] != '\r' && log[at - 1] != '\n')
        at = log.find(start, at + 1);
    check(at != std::string::npos);
    if (result->code) {
        const std::size_t cut = at + start.size();
        check(cut < log.size() && (log[cut] == '\t' || log[cut] == '_'));
    }
    return 0;
}
