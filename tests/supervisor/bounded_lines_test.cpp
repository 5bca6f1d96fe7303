#include "BoundedLines.h"
#include "FileIo.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace bounded_lines_test {

struct Seen {
    std::string text;
    bool complete;
    bool tooLong;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> forwards(const ReadOnlyFile& file, std::size_t max) {
    std::vector<Seen> seen;
    ForwardLines lines(file, max);
    BoundedLine line;
    while (lines.next(line))
        seen.push_back({std::string(line.text), line.complete, line.tooLong});
    return seen;
}

std::vector<Seen> backwards(const ReadOnlyFile& file, std::size_t max) {
    std::vector<Seen> seen;
    BackwardLines lines(file, max);
    BoundedLine line;
    while (lines.previous(line))
        seen.insert(seen.begin(), {std::string(line.text), line.complete, line.tooLong});
    return seen;
}

// The bound is on a line without its line end (CR LF or LF), in either direction, whatever the
// blocks the file is read in; a longer line is told as too long with no text.
TEST(BoundedLinesTest, TheBoundHoldsForTheLineWithoutItsEnd) {
    ScratchFolder folder("bounded_lines");
    const std::string path = (folder.path() / "lines.txt").string();
    const std::string max(10, 'm');
    const struct {
        const char* name;
        std::string text;
        std::vector<Seen> lines;
    } cases[] = {
        {"at the bound", max + "\r\n" + max + "\n", {{max, true, false}, {max, true, false}}},
        {"one beyond", max + "x\r\n" + "ok\n", {{"", true, true}, {"ok", true, false}}},
        {"unfinished at the bound", "ok\n" + max + "\r", {{"ok", true, false}, {max, false, false}}},
        {"unfinished beyond", "ok\n" + max + "xx", {{"ok", true, false}, {"", false, true}}},
        {"empty lines", "\n\r\n\n", {{"", true, false}, {"", true, false}, {"", true, false}}},
        {"a line across blocks",
         std::string(70000, 'x') + "\nok\r\n" + std::string(140000, 'y'),
         {{"", true, true}, {"ok", true, false}, {"", false, true}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileAtomically(path, c.text);
        const ReadOnlyFile file(path);
        EXPECT_EQ(forwards(file, max.size()), c.lines);
        EXPECT_EQ(backwards(file, max.size()), c.lines);
    }
    const ReadOnlyFile missing((folder.path() / "none.txt").string());
    EXPECT_FALSE(missing.exists());
    EXPECT_TRUE(forwards(missing, 10).empty());
}

} // namespace bounded_lines_test
} // namespace
