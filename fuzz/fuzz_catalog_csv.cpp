// The office's places and drivers read from CSV files: whatever a file holds, every place read is
// one a store takes, and what is read, written and read again comes back as it was written.
#include "CatalogCsv.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename T, typename Read, typename Write, typename Check>
void roundTrip(std::string_view input, Read read, Write write, Check valid) {
    const auto first = read(input);
    for (const T& item : first.items)
        valid(item);
    const std::string written = write(first.items);
    const auto again = read(written);
    check(again.problems.empty());
    check(write(again.items) == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip<Place>(input, ReadPlacesCsv, PlacesCsv, CheckPlace);
    roundTrip<DriverName>(input, ReadDriversCsv, DriversCsv, CheckDriver);
    SplitCsvLine(input);
    return 0;
}
