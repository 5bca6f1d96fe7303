// The one CSV form of our files, field by field, and read back by a real CSV reader (Python's).
#include "CsvWriter.h"

#include "FileIo.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {
namespace csv_writer_test {

namespace fs = std::filesystem;

TEST(CsvField, FormulasAreDisarmedControlsDroppedAndSeparatorsQuoted) {
    struct Case {
        std::string text, field;
    };
    const Case cases[] = {
        {"WX12345", "WX12345"},
        {"", ""},
        {"Zażółć gęślą jaźń", "Zażółć gęślą jaźń"},
        // What a spreadsheet would run.
        {"=1+2", "'=1+2"},
        {"+A1", "'+A1"},
        {"-2+3", "'-2+3"},
        {"@SUMA(A1)", "'@SUMA(A1)"},
        {"\t=1", "'\t=1"},
        {"-", "'-"},
        {"--1", "'--1"},
        {"-1e5", "'-1e5"},
        {"+12,", "'+12,"},
        {"-,5", "'-,5"},
        // Plain numbers stay numbers.
        {"-100", "-100"},
        {"+48600100200", "+48600100200"},
        {"-33,8688197", "-33,8688197"},
        {"+0.25", "+0.25"},
        {"45,67", "45,67"},
        // Control bytes go, and go first: they cannot hide a formula.
        {std::string("a\0b", 3), "ab"},
        {std::string("\0=1+2", 5), "'=1+2"},
        {"\x01\x1B[31m\x7F", "[31m"},
        {"\xC2\x85next", "next"}, // U+0085, a control character of its own
        // Not UTF-8: the replacement character, never the raw byte.
        {"A\xFF", "A\xEF\xBF\xBD"},
        // Quoted when a reader would split it.
        {";", "\";\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\r\nnext", "\"line\r\nnext\""},
        {"a\nb", "\"a\nb\""},
        {"=A1;B1", "\"'=A1;B1\""},
        {"\r=1", "\"'\r=1\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(csv::Field(c.text), c.field) << testing::PrintToString(c.text);
}

TEST(CsvWriter, StartsWithTheByteOrderMarkAndEndsEachLineWithCrLf) {
    csv::Writer w;
    EXPECT_EQ(w.text(), "\xEF\xBB\xBF");
    w.row({"Auto", "Źródło"});
    w.row({"KR1", ""});
    w.row({});
    w.row({"", "", ""});
    EXPECT_EQ(w.text(), "\xEF\xBB\xBF"
                        "Auto;Źródło\r\nKR1;\r\n\r\n;;\r\n");
}

// Python's csv module, as a program that takes our files would read them.
TEST(CsvWriter, PythonReadsBackEveryFieldAsWritten) {
    ScratchFolder folder("csv_writer_test");
    const fs::path file = folder.path() / "t.csv";
    const std::vector<std::vector<std::string>> rows = {
        {"Pojazd", "Kierowca", "Uwagi", "Liczba"},
        {"ŁÓDŹ 1", "a;b", "say \"hi\"\r\nand go", "-12,5"},
        {";", "=1+2", "", "+48600100200"},
    };
    csv::Writer w;
    for (const auto& r : rows)
        w.row(r);
    WriteExportFile(file, w.text());
    std::ofstream(folder.path() / "read.py")
        << "import csv, sys\n"
           "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
           "    for row in csv.reader(f, delimiter=';'):\n"
           "        sys.stdout.buffer.write(('\\x1f'.join(row) + '\\x1e').encode('utf-8'))\n";
    FILE* p = ::popen(
        ("python3 '" + (folder.path() / "read.py").string() + "' '" + file.string() + "' 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << out;
    std::string expected;
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size(); ++i)
            expected += (i ? "\x1f" : "") + (r[i] == "=1+2" ? "'" + r[i] : r[i]);
        expected += "\x1e";
    }
    EXPECT_EQ(out, expected);
}

} // namespace csv_writer_test
} // namespace
