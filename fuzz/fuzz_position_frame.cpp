// A device's first bytes on a fresh connection: the frame read, unescaped and decoded into a row.
#include "Conversions.h"
#include "LinkEscaping.h"
#include "PositionFrame.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// The link over the fuzzer's bytes; running out of them is a broken connection.
class ByteSource : public ByteConnection {
  public:
    explicit ByteSource(std::string_view bytes) : m_bytes(bytes) {}

    asio::awaitable<std::string> readExactly(std::size_t n) override {
        if (m_bytes.size() - m_pos < n) throw std::runtime_error("Connection closed gracefully.");
        std::string out(m_bytes.substr(m_pos, n));
        m_pos += n;
        co_return out;
    }
    asio::awaitable<char> readByte() override {
        if (m_pos == m_bytes.size()) throw std::runtime_error("Connection closed gracefully.");
        co_return m_bytes[m_pos++];
    }

  private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

void check(bool condition) {
    if (!condition) std::abort();
}

std::optional<std::string> readFrame(std::string_view bytes) {
    static asio::io_context io;
    ByteSource source(bytes);
    std::optional<std::string> frame;
    asio::co_spawn(io, ReadPositionFrame(source), [&](std::exception_ptr e, std::string raw) {
        if (!e) frame = std::move(raw);
    });
    io.restart();
    io.run();
    return frame;
}

VehicleRow earlierRow() {
    VehicleRow row;
    row.NAZWA = "WA12345";
    row.OPIS = "2026-12-14 10:00:00";
    row.DLUGOSC = "21.0000";
    row.SZEROKOSC = "52.0000";
    row.LICZNIK_ODCZYTOW = 7;
    return row;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto raw = readFrame(bytes);
    if (!raw) return 0;
    // 128 bytes, then at most nine single ones, the last of them the '$'.
    check(raw->size() >= PositionFrameSize && raw->size() < PositionFrameSize + 10);
    check(raw->back() == '$' && bytes.starts_with(*raw));

    const std::string frame = UnescapeText(*raw);
    const VehicleRow before = earlierRow();
    VehicleRow row = before;
    try {
        DecodePosition(frame, row);
    } catch (const ConversionError&) {
        check(row == before);
    } catch (const std::invalid_argument&) {
        check(frame.size() != PositionFrameSize && row == before);
    }
    if (frame.size() < PositionFrameSize) return 0;
    check(RawRegistration(frame).size() == 8 && DeviceNumber(frame).size() == 8);
    (void)RegistrationNumber(frame);
    check(FuelText(frame).size() > 6);
    check(EngineText(frame).size() == 3);
    return 0;
}
