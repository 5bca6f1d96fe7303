// The page scan runs once per repeated page over the whole download, and every byte of the link
// goes through the escaping; each is measured beside a plain memcpy of the same bytes.

#include "LinkEscaping.h"
#include "PageTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

// Recorder-like bytes: random, so the escaped bytes and the marker-like bytes 0xAB and 0xDC turn up
// as often as chance has them, but never a header or end-marker pair inside a page.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        unsigned char b = static_cast<unsigned char>(random());
        const unsigned char before = k ? static_cast<unsigned char>(bytes[k - 1]) : 0;
        if ((before == 0xAB && b == 0xCD) || (before == 0xDC && b == 0xBA)) b = 0x00;
        bytes[k] = static_cast<char>(b);
    }
    return bytes;
}

std::string fullDownload(const std::string& data) {
    std::string plain;
    for (int page = 0; page < PageTable::PageCount; ++page) {
        std::string block = "\xAB\xCD";
        block += static_cast<char>((page / 1000) << 4 | (page / 100 % 10));
        block += static_cast<char>((page / 10 % 10) << 4 | (page % 10));
        block += data.substr(static_cast<std::size_t>(page) * PageTable::PageSize, PageTable::PageSize);
        unsigned sum = 0;
        for (unsigned char c : block)
            sum += c;
        block += static_cast<char>(sum & 0xFF);
        plain += block;
    }
    const std::string end("\xDC\xBA\x10\x23", 4);
    return EscapeText(plain + end + end);
}

const std::string& download() {
    static const std::string bytes = fullDownload(randomBytes(PageTable::ImageSize, 1));
    return bytes;
}

// Pages of text-like bytes: nothing to escape and no byte that looks like a marker.
const std::string& plainDownload() {
    static const std::string bytes = [] {
        std::string data(PageTable::ImageSize, '\0');
        for (std::size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<char>(0x20 + k * 7 % 0x5F);
        return fullDownload(data);
    }();
    return bytes;
}

const std::string& megabyte() {
    static const std::string bytes = randomBytes(1 << 20, 2);
    return bytes;
}

const std::string& escapedMegabyte() {
    static const std::string bytes = EscapeText(megabyte());
    return bytes;
}

void copyOf(benchmark::State& state, const std::string& source) {
    std::string target(source.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_ScanPages(benchmark::State& state) {
    PageTable table;
    for (auto _ : state) {
        const int next = table.ScanPages(download());
        if (next != -1) state.SkipWithError("a good download asks for a page");
        benchmark::DoNotOptimize(next);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * download().size()));
}

void BM_MemcpyDownload(benchmark::State& state) {
    copyOf(state, download());
}

void BM_ScanPagesPlainData(benchmark::State& state) {
    PageTable table;
    for (auto _ : state) {
        const int next = table.ScanPages(plainDownload());
        if (next != -1) state.SkipWithError("a good download asks for a page");
        benchmark::DoNotOptimize(next);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plainDownload().size()));
}

void BM_MemcpyPlainDownload(benchmark::State& state) {
    copyOf(state, plainDownload());
}

void BM_EscapeText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(EscapeText(megabyte()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabyte().size()));
}

void BM_UnescapeText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(UnescapeText(escapedMegabyte()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * escapedMegabyte().size()));
}

void BM_MemcpyMegabyte(benchmark::State& state) {
    copyOf(state, megabyte());
}

void BM_MemcpyEscapedMegabyte(benchmark::State& state) {
    copyOf(state, escapedMegabyte());
}

BENCHMARK(BM_ScanPages);
BENCHMARK(BM_MemcpyDownload);
BENCHMARK(BM_ScanPagesPlainData);
BENCHMARK(BM_MemcpyPlainDownload);
BENCHMARK(BM_EscapeText);
BENCHMARK(BM_MemcpyMegabyte);
BENCHMARK(BM_UnescapeText);
BENCHMARK(BM_MemcpyEscapedMegabyte);

// Keeps the time of one iteration of every benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    std::map<std::string, double> seconds;
};

void printRatio(const SummaryReporter& reporter, const char* work, const char* copy, std::size_t bytes,
                double goal) {
    const auto w = reporter.seconds.find(work);
    const auto c = reporter.seconds.find(copy);
    if (w == reporter.seconds.end() || c == reporter.seconds.end()) return;
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-22s %8.1f MB/s  memcpy %8.1f MB/s  ratio %5.2f x memcpy time", work, mb / w->second,
                mb / c->second, w->second / c->second);
    if (goal > 0)
        std::printf("  (goal <= %.0f x: %s)", goal, w->second / c->second <= goal ? "met" : "NOT met");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf(
        "\nfull download, escaped: %zu bytes (random pages), %zu bytes (text-like pages); 1 MB = %zu bytes\n",
        download().size(), plainDownload().size(), megabyte().size());
    printRatio(reporter, "BM_ScanPages", "BM_MemcpyDownload", download().size(), 3);
    printRatio(reporter, "BM_ScanPagesPlainData", "BM_MemcpyPlainDownload", plainDownload().size(), 3);
    printRatio(reporter, "BM_EscapeText", "BM_MemcpyMegabyte", megabyte().size(), 0);
    printRatio(reporter, "BM_UnescapeText", "BM_MemcpyEscapedMegabyte", escapedMegabyte().size(), 0);
    return 0;
}
