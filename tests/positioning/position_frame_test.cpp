#include "Conversions.h"
#include "LinkEscaping.h"
#include "PositionFrame.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace position_frame_test {

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

// A device link over fixed bytes; running out of them is a broken connection.
class ByteSource : public ByteConnection {
  public:
    explicit ByteSource(std::string bytes) : m_bytes(std::move(bytes)) {}

    asio::awaitable<std::string> readExactly(std::size_t n) override {
        if (m_bytes.size() - m_pos < n) {
            m_pos = m_bytes.size();
            throw std::runtime_error("Connection closed gracefully.");
        }
        std::string out = m_bytes.substr(m_pos, n);
        m_pos += n;
        co_return out;
    }
    asio::awaitable<char> readByte() override {
        if (m_pos == m_bytes.size()) throw std::runtime_error("Connection closed gracefully.");
        ++m_singleReads;
        co_return m_bytes[m_pos++];
    }

    std::size_t consumed() const { return m_pos; }
    int singleReads() const { return m_singleReads; }

  private:
    std::string m_bytes;
    std::size_t m_pos = 0;
    int m_singleReads = 0;
};

struct ReadResult {
    std::string raw;
    std::string error;
    bool frameError = false;
};

ReadResult readFrame(ByteSource& source) {
    asio::io_context io;
    ReadResult result;
    asio::co_spawn(io, ReadPositionFrame(source), [&](std::exception_ptr e, std::string raw) {
        if (!e) {
            result.raw = std::move(raw);
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const PositionFrameError& x) {
            result.error = x.what();
            result.frameError = true;
        } catch (const std::exception& x) {
            result.error = x.what();
        }
    });
    io.run();
    return result;
}

// The frame of the examples: WX12345 at 19.20575 E, 52.20575 N, 45.67 km/h, float sensor at 57.
std::string sampleFrame() {
    std::string f(PositionFrameSize, '\0');
    auto put = [&](std::size_t offset, const std::string& value) { f.replace(offset, value.size(), value); };
    put(1, "K01");
    put(4, bytes({0x19, 0x06, 0x05, 0x22, 0x22}));
    put(9, bytes({0x80}));
    put(10, bytes({0x01, 0x91, 0x23, 0x45, 0x05, 0x21, 0x23, 0x45}));
    put(19, "A");
    put(20, bytes({0x00, 0x45, 0x67}));
    put(23, bytes({0x00, 0x12, 0xA4, 0xFF, 0x00, 0x00, 0x3B, 0x01}));
    put(31, std::string("WX12345\0", 8));
    put(43, bytes({0x01, 0x23, 0x00, 0x90, 0x03, 57}));
    f[127] = '$';
    return f;
}

// A frame that travels without escapes (probe sensor instead of the float's 0x03).
std::string plainFrame() {
    std::string f = sampleFrame();
    f[47] = '\0';
    return f;
}

// The plain frame with value 0x10 in `count` bytes that are not read: it arrives with count escapes.
std::string frameWithEscapes(int count) {
    std::string f = plainFrame();
    for (int k = 0; k < count; ++k)
        f[static_cast<std::size_t>(50 + k)] = '\x10';
    return f;
}

TEST(ReadPositionFrame, PlainFrameNeedsNoSingleReads) {
    ASSERT_EQ(EscapeText(plainFrame()), plainFrame());
    ByteSource source(plainFrame() + "after");
    const ReadResult result = readFrame(source);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.raw, plainFrame());
    EXPECT_EQ(source.singleReads(), 0);
    EXPECT_EQ(source.consumed(), PositionFrameSize); // the bytes after '$' stay unread
}

TEST(ReadPositionFrame, EscapedFrameUpToNineExtraBytes) {
    for (int escapes : {1, 5, 9}) {
        const std::string escaped = EscapeText(frameWithEscapes(escapes));
        ASSERT_EQ(escaped.size(), PositionFrameSize + static_cast<std::size_t>(escapes));
        ByteSource source(escaped + "$$");
        const ReadResult result = readFrame(source);
        EXPECT_EQ(result.error, "") << escapes;
        EXPECT_EQ(result.raw, escaped) << escapes;
        EXPECT_EQ(source.singleReads(), escapes);
        EXPECT_EQ(UnescapeText(result.raw), frameWithEscapes(escapes));
    }
}

TEST(ReadPositionFrame, TenthExtraByteFailsEvenWhenItIsTheDollar) {
    for (int escapes : {10, 30}) {
        ByteSource source(EscapeText(frameWithEscapes(escapes)));
        const ReadResult result = readFrame(source);
        EXPECT_TRUE(result.frameError) << escapes;
        EXPECT_EQ(result.error, "nie doczekalismy sie pozycji");
        EXPECT_EQ(source.singleReads(), 10);
        EXPECT_EQ(source.consumed(), PositionFrameSize + 10);
    }
}

TEST(ReadPositionFrame, DataDollarAsRawByte128EndsTheReadEarly) {
    std::string frame = frameWithEscapes(1);
    frame[126] = '$';
    ByteSource source(EscapeText(frame));
    const ReadResult result = readFrame(source);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.raw.size(), PositionFrameSize);
    EXPECT_EQ(UnescapeText(result.raw).size(), PositionFrameSize - 1);
}

TEST(ReadPositionFrame, BrokenConnectionPassesItsFailureOn) {
    for (const std::string& sent :
         {plainFrame().substr(0, 100), EscapeText(frameWithEscapes(4)).substr(0, 130)}) {
        ByteSource source(sent);
        const ReadResult result = readFrame(source);
        EXPECT_FALSE(result.frameError);
        EXPECT_EQ(result.error, "Connection closed gracefully.");
    }
}

class DecodePositionTest : public ::testing::TestWithParam<char> {
  protected:
    void SetUp() override {
        m_saved = DecimalSeparator();
        SetDecimalSeparator(GetParam());
        m_old.NAZWA = "WX12345";
        m_old.OPIS = "old opis";
        m_old.DLUGOSC = "old dl";
        m_old.SZEROKOSC = "old sz";
        m_old.PREDKOSC = "old speed";
        m_old.GPS = "BRAK";
        m_old.LICZNIK_ODCZYTOW = 4;
        m_old.ODCZYT = DateTime::fromParts(2005, 6, 18, 3, 30);
    }
    void TearDown() override { SetDecimalSeparator(m_saved); }
    static std::string number(std::string text) {
        for (char& c : text)
            if (c == '.') c = GetParam();
        return text;
    }

    VehicleRow m_old;

  private:
    char m_saved = '.';
};

TEST_P(DecodePositionTest, FillsEveryFrameColumn) {
    VehicleRow row = m_old;
    DecodePosition(sampleFrame(), row);
    VehicleRow expected = m_old;
    expected.NAZWA = "WX12345";
    expected.OPIS = "2005.06.20-00:22"; // device time 22:22 in summer: two hours on
    expected.DLUGOSC = number("19.2057500E");
    expected.SZEROKOSC = number("52.2057500N");
    expected.PREDKOSC = number("45.67 Km/h");
    expected.VGRANICZNA = "90 Km/h";
    expected.KIEROWCA = "K01";
    expected.GPS = "OK";
    expected.LICENCJA = "0012A4FF00003B01";
    expected.PUNKTY = "12300 m";
    expected.PALIWO = "Plywak-57 %";
    expected.SILNIK = "ZA\xA3";
    EXPECT_EQ(row, expected);
    EXPECT_EQ(row.SILNIK, bytes({0x5A, 0x41, 0xA3}));
}

TEST_P(DecodePositionTest, ImpossibleDeviceDateKeepsDateAndCoordinates) {
    struct Case {
        std::size_t offset;
        std::string value;
    };
    const std::vector<Case> cases = {
        {4, bytes({0x31, 0x02})}, // 31 February
        {5, bytes({0x13})},       // month 13
        {7, bytes({0x25})},       // hour 25
        {8, bytes({0x60})},       // minute 60
        {4, bytes({0x1A})},       // letter digit in the day
        {6, bytes({0xF5})},       // letter digit in the year
    };
    for (const Case& c : cases) {
        std::string frame = sampleFrame();
        frame.replace(c.offset, c.value.size(), c.value);
        VehicleRow row = m_old;
        DecodePosition(frame, row);
        EXPECT_EQ(row.OPIS, "old opis") << c.offset;
        EXPECT_EQ(row.DLUGOSC, "old dl");
        EXPECT_EQ(row.SZEROKOSC, "old sz");
        EXPECT_EQ(row.PREDKOSC, number("45.67 Km/h"));
        EXPECT_EQ(row.SILNIK, "ZA\xA3");
    }
}

TEST_P(DecodePositionTest, LetterDigitInBcdColumnFailsAndLeavesTheRow) {
    for (std::size_t offset : {20u, 21u, 22u, 43u, 44u, 45u, 46u}) {
        std::string frame = sampleFrame();
        frame[offset] = '\x0C';
        VehicleRow row = m_old;
        row.NAZWA = "before";
        const VehicleRow before = row;
        EXPECT_THROW(DecodePosition(frame, row), ConversionError) << offset;
        EXPECT_EQ(row, before) << offset;
    }
}

TEST_P(DecodePositionTest, LetterDigitInCoordinatesGivesZero) {
    std::string frame = sampleFrame();
    frame[11] = '\x9B';
    frame[16] = '\xA3';
    VehicleRow row = m_old;
    DecodePosition(frame, row);
    EXPECT_EQ(row.DLUGOSC, "0");
    EXPECT_EQ(row.SZEROKOSC, "0");
    EXPECT_EQ(row.OPIS, "2005.06.20-00:22");
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, DecodePositionTest, ::testing::Values('.', ','));

TEST(DecodePosition, GpsDriverAndRegistration) {
    struct Case {
        std::size_t offset;
        std::string value;
        std::string VehicleRow::*column;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {19, "A", &VehicleRow::GPS, "OK"},
        {19, "V", &VehicleRow::GPS, "BRAK"},
        {19, "X", &VehicleRow::GPS, "was"},
        {19, std::string(1, '\0'), &VehicleRow::GPS, "was"},
        {1, std::string(3, '\0'), &VehicleRow::KIEROWCA, "Brak ID"},
        {1, std::string("\0\0\x01", 3), &VehicleRow::KIEROWCA, std::string("\0\0\x01", 3)},
        {1, "ABC", &VehicleRow::KIEROWCA, "ABC"},
        {31, std::string("AB 1234\0", 8), &VehicleRow::NAZWA, "AB 1234"},
        {31, "        ", &VehicleRow::NAZWA, ""},
        {31, " WX 99\t ", &VehicleRow::NAZWA, "WX 99"},
        {31, "ABCDEFGH", &VehicleRow::NAZWA, "ABCDEFGH"},
    };
    for (const Case& c : cases) {
        std::string frame = sampleFrame();
        frame.replace(c.offset, c.value.size(), c.value);
        VehicleRow row;
        row.GPS = "was";
        DecodePosition(frame, row);
        EXPECT_EQ(row.*c.column, c.expected) << c.offset << " " << c.value;
    }
}

TEST(DecodePosition, RejectsFrameOfWrongLength) {
    VehicleRow row;
    row.NAZWA = "kept";
    EXPECT_THROW(DecodePosition(sampleFrame().substr(0, 127), row), std::invalid_argument);
    EXPECT_THROW(DecodePosition(sampleFrame() + "$", row), std::invalid_argument);
    EXPECT_EQ(row.NAZWA, "kept");
}

TEST(DecodePosition, FrameFields) {
    const std::string frame = sampleFrame();
    EXPECT_EQ(RegistrationNumber(frame), "WX12345");
    EXPECT_EQ(RawRegistration(frame), std::string("WX12345\0", 8));
    EXPECT_EQ(DeviceNumber(frame), bytes({0x00, 0x12, 0xA4, 0xFF, 0x00, 0x00, 0x3B, 0x01}));
}

TEST(FuelText, FloatAndProbe) {
    struct Case {
        unsigned char sensor, reading, flags;
        std::string text;
    };
    const std::string error = "Sonda-b\xB3\xB9"
                              "d";
    const std::vector<Case> cases = {
        {3, 57, 0x80, "Plywak-57 %"}, {3, 150, 0x80, "Plywak-100 %"}, {3, 150, 0x7F, "Plywak-"},
        {3, 0, 0xFF, "Plywak-0 %"},   {3, 100, 0x80, "Plywak-100 %"}, {0, 250, 0x00, error},
        {0, 255, 0x80, error},        {0, 249, 0x00, "Sonda-100 %"},  {0, 199, 0x00, "Sonda-100 %"},
        {0, 198, 0x00, "Sonda-99 %"}, {0, 7, 0x00, "Sonda-4 %"},      {0, 1, 0x00, "Sonda-0 %"},
        {0, 3, 0x80, "Sonda-2 %"},    {0, 5, 0x00, "Sonda-2 %"},      {0, 0, 0x00, "Sonda-0 %"},
        {0, 100, 0x80, "Sonda-50 %"}, {4, 21, 0x00, "Sonda-10 %"},    {0xFF, 120, 0x80, "Sonda-60 %"},
    };
    for (const Case& c : cases) {
        std::string frame = sampleFrame();
        frame[9] = static_cast<char>(c.flags);
        frame[47] = static_cast<char>(c.sensor);
        frame[48] = static_cast<char>(c.reading);
        EXPECT_EQ(FuelText(frame), c.text) << int(c.sensor) << " " << int(c.reading);
    }
}

TEST(EngineText, Bit7OfByte9) {
    std::string frame = sampleFrame();
    frame[9] = '\x80';
    EXPECT_EQ(EngineText(frame), bytes({0x5A, 0x41, 0xA3}));
    frame[9] = '\x7F';
    EXPECT_EQ(EngineText(frame), bytes({0x57, 0x59, 0xA3}));
}

} // namespace position_frame_test
} // namespace
