#include "PositionFrame.h"

#include "Conversions.h"

#include <algorithm>

namespace {
unsigned char byteAt(std::string_view frame, std::size_t offset) {
    return static_cast<unsigned char>(frame.at(offset));
}

constexpr int MaxExtraBytes = 10;
} // namespace

asio::awaitable<std::string> ReadPositionFrame(ByteConnection& connection) {
    std::string raw = co_await connection.readExactly(PositionFrameSize);
    int extra = 0;
    while (raw.empty() || raw.back() != '$') {
        raw += co_await connection.readByte();
        // The tenth extra byte is not looked at, even when it is the '$'.
        if (++extra == MaxExtraBytes) throw PositionFrameError("nie doczekalismy sie pozycji");
    }
    co_return raw;
}

std::string RegistrationNumber(std::string_view frame) {
    return TextFromBytes(frame.substr(31, 8));
}

std::string RawRegistration(std::string_view frame) {
    return std::string(frame.substr(31, 8));
}

std::string DeviceNumber(std::string_view frame) {
    return std::string(frame.substr(23, 8));
}

std::string FuelText(std::string_view frame) {
    const bool engineRunning = byteAt(frame, 9) & 0x80;
    const int v = byteAt(frame, 48);
    if (byteAt(frame, 47) == 3) {
        if (!engineRunning) return "Plywak-";
        return "Plywak-" + std::to_string(std::min(v, 100)) + " %";
    }
    if (v >= 250)
        return "Sonda-b\xB3\xB9"
               "d";
    // Half the reading, a half going to the even neighbour.
    int level = v / 2;
    if (v % 2 == 1 && level % 2 == 1) ++level;
    return "Sonda-" + std::to_string(std::min(level, 100)) + " %";
}

std::string EngineText(std::string_view frame) {
    return byteAt(frame, 9) & 0x80 ? "ZA\xA3" : "WY\xA3";
}

void DecodePosition(std::string_view frame, VehicleRow& row) {
    if (frame.size() != PositionFrameSize) throw std::invalid_argument("position frame of wrong length");
    auto run = [&](std::size_t offset, std::size_t width) { return frame.substr(offset, width); };
    // Filled into a copy: a frame that fails part-way leaves the row as it was.
    VehicleRow next = row;
    next.NAZWA = RegistrationNumber(frame);
    try {
        next.OPIS = DeviceDateTime(byteAt(frame, 7), byteAt(frame, 8), byteAt(frame, 4), byteAt(frame, 5),
                                   byteAt(frame, 6))
                        .opisText();
        next.DLUGOSC = LongitudeText(run(10, 4), byteAt(frame, 14));
        next.SZEROKOSC = LatitudeText(run(14, 4));
    } catch (const ConversionError&) {
        // An impossible device date keeps the old date and coordinates; the rest still counts.
    }
    next.PREDKOSC = FixedText(SpeedFromBcd(run(20, 3)), 2) + " Km/h";
    next.VGRANICZNA = std::to_string(BcdNumber(run(45, 2), 1, 4)) + " Km/h";
    const std::string_view driver = run(1, 3);
    next.KIEROWCA = driver == std::string_view("\0\0\0", 3) ? "Brak ID" : std::string(driver);
    if (frame[19] == 'A')
        next.GPS = "OK";
    else if (frame[19] == 'V')
        next.GPS = "BRAK";
    next.LICENCJA = HexText(run(23, 8), 1, 16);
    next.PUNKTY = std::to_string(BcdNumber(run(43, 2), 1, 4) * 100) + " m";
    next.PALIWO = FuelText(frame);
    next.SILNIK = EngineText(frame);
    row = std::move(next);
}
