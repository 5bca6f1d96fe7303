#include "DeviceLink.h"

#include "LinkEscaping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
constexpr std::size_t PositionFrameBytes = 128;

unsigned char bcd(int v) {
    return static_cast<unsigned char>((v / 10 % 10) * 16 + v % 10);
}

std::string bcd4(int v) {
    return {static_cast<char>(bcd(v / 100)), static_cast<char>(bcd(v % 100))};
}

std::string pageText(int page) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.4d", page);
    return buf;
}

// Degrees as whole degrees, whole minutes and thousandths of a minute, the frame's resolution.
struct DegreesMinutes {
    int degrees;
    int minutes;
    int thousandths;
};

DegreesMinutes degreesMinutes(double value) {
    const long long t = std::llround(std::abs(value) * 60000);
    return {int(t / 60000), int(t / 1000 % 60), int(t % 1000)};
}

} // namespace

int CommandPage(unsigned char high, unsigned char low) {
    return (high >> 4) * 1000 + (high & 15) * 100 + (low >> 4) * 10 + (low & 15);
}

unsigned char TakeServerCommand(std::string& raw, std::string& args) {
    while (!raw.empty()) {
        const auto command = static_cast<unsigned char>(raw[0]);
        const std::size_t need = command == 0xAD ? 8 : command == 0xAC ? 2 : command == 0xDC ? 3 : 0;
        if (need == 0) {
            raw.erase(0, 1);
            continue;
        }
        args.clear();
        std::size_t pos = 1;
        while (args.size() < need) {
            if (pos >= raw.size()) return 0;
            if (raw[pos] == '\x1B') {
                if (pos + 1 >= raw.size()) return 0;
                args += UnescapeText(raw.substr(pos, 2));
                pos += 2;
            } else {
                args += raw[pos++];
            }
        }
        raw.erase(0, pos);
        return command;
    }
    return 0;
}

DeviceLink::DeviceLink(DeviceOptions options, std::string registration)
    : m_opt(std::move(options)), m_registration(std::move(registration)) {}

std::string DeviceLink::Opening() const {
    if (!m_opt.sendFrame) return {};
    const std::string frame = BuildPositionFrame(m_opt, m_registration);
    return EscapeText(frame.substr(0, frame.size() - 1)) + "$";
}

DeviceAnswer DeviceLink::Receive(std::string_view bytes) {
    DeviceAnswer out;
    if (m_hungUp) return out;
    m_raw.append(bytes);
    std::string args;
    for (unsigned char command; !m_hungUp && (command = TakeServerCommand(m_raw, args)) != 0;)
        answer(command, args, out);
    if (m_hungUp) m_raw.clear();
    out.hangUp = m_hungUp;
    return out;
}

std::string DeviceLink::download() const {
    std::string out;
    for (int p = 0; p < m_opt.pages; ++p)
        if (!m_opt.missingPages.count(p)) {
            const bool good = !m_opt.badPages.count(p);
            for (int copy = 0; copy < (good ? 1 : std::max(1, m_opt.badCopies)); ++copy)
                out += EscapeText(PageBlock(p, good, m_opt.pairsInData));
        }
    const int last = m_opt.lastPage >= 0 ? m_opt.lastPage : std::max(0, m_opt.pages - 1);
    for (int i = 0; i < m_opt.endMarkers; ++i) {
        const int number = m_opt.mismatchedMarkers && i > 0 ? last + 1 : last;
        out += EscapeText("\xDC\xBA" + bcd4(number));
    }
    return out;
}

void DeviceLink::answer(unsigned char command, const std::string& args, DeviceAnswer& out) {
    if (command == 0xAD) {
        std::string hex;
        for (unsigned char c : args) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", c);
            hex += two;
        }
        m_commands.push_back("AD:" + hex);
        m_downloadRequested = true;
        if (!m_opt.answerDownload) return;
        out.bytes += download();
        if (m_opt.closeAfterMarkers) {
            // The server sees the markers and the end of the link at once, never one without the other.
            out.leaveWithClose = true;
            m_hungUp = true;
        }
    } else if (command == 0xAC) {
        const int page =
            CommandPage(static_cast<unsigned char>(args[0]), static_cast<unsigned char>(args[1]));
        m_commands.push_back("AC:" + pageText(page));
        if (m_opt.hangUpOnRepeat) {
            m_hungUp = true;
            return;
        }
        if (!m_opt.answerRepeats) return;
        const bool good = m_repeats[page]++ >= m_opt.badRepeats;
        out.bytes += EscapeText(PageBlock(page, good, m_opt.pairsInData));
    } else {
        const int last =
            CommandPage(static_cast<unsigned char>(args[1]), static_cast<unsigned char>(args[2]));
        m_commands.push_back("DC:" + pageText(last));
        if (m_opt.confirmDelete) {
            out.bytes += "KKKKKK";
            if (!m_opt.stayAfterConfirm) m_hungUp = true;
        }
    }
}

std::string BuildPositionFrame(const DeviceOptions& o, const std::string& registration) {
    std::string f(PositionFrameBytes, '\0');
    auto put = [&](std::size_t at, unsigned char b) { f[at] = static_cast<char>(b); };
    for (std::size_t i = 0; i < 3 && i < o.driver.size(); ++i)
        f[1 + i] = o.driver[i];
    int year = o.year, month = o.month, day = o.day, hour = o.hour, minute = o.minute;
    if (o.currentTime) {
        // Device time is UTC: the server turns it into local time.
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        year = utc.tm_year + 1900;
        month = utc.tm_mon + 1;
        day = utc.tm_mday;
        hour = utc.tm_hour;
        minute = utc.tm_min;
    }
    put(4, bcd(day));
    put(5, bcd(month));
    put(6, bcd(year - 2000));
    put(7, bcd(hour));
    put(8, bcd(minute));
    put(9, o.engine ? 0x80 : 0x00);
    // Longitude DDDMMmmm; then the hemisphere flags and the latitude DDMMmmm, its tens digit in byte 14.
    const DegreesMinutes lon = degreesMinutes(o.longitude);
    const DegreesMinutes lat = degreesMinutes(o.latitude);
    put(10, bcd(lon.degrees / 10));
    put(11, static_cast<unsigned char>((lon.degrees % 10) * 16 + lon.minutes / 10));
    put(12, static_cast<unsigned char>((lon.minutes % 10) * 16 + lon.thousandths / 100));
    put(13, bcd(lon.thousandths % 100));
    const int flags = (o.longitude < 0 ? 0x10 : 0) | (o.latitude < 0 ? 0x20 : 0);
    put(14, static_cast<unsigned char>(flags | lat.degrees / 10));
    put(15, static_cast<unsigned char>((lat.degrees % 10) * 16 + lat.minutes / 10));
    put(16, static_cast<unsigned char>((lat.minutes % 10) * 16 + lat.thousandths / 100));
    put(17, bcd(lat.thousandths % 100));
    f[19] = o.gps;
    put(20, bcd(o.speedHundredths / 10000));
    put(21, bcd(o.speedHundredths / 100));
    put(22, bcd(o.speedHundredths));
    for (std::size_t i = 0; i < 8 && i < o.deviceNumber.size(); ++i)
        f[23 + i] = o.deviceNumber[i];
    for (std::size_t i = 0; i < 8 && i < registration.size(); ++i)
        f[31 + i] = registration[i];
    const std::string distance = bcd4(o.distance);
    f[43] = distance[0];
    f[44] = distance[1];
    const std::string limit = bcd4(o.speedLimit);
    f[45] = limit[0];
    f[46] = limit[1];
    put(47, static_cast<unsigned char>(o.fuelType));
    put(48, static_cast<unsigned char>(o.fuelValue));
    if (o.wrongLength) f.insert(f.begin() + 100, 'x');
    f.back() = '$';
    return f;
}

std::string PageData(int page, bool pairs) {
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>((page * 7 + i) & 0xFF);
    if (pairs) {
        // The link escapes neither pair: recorder data may hold both, even as a marker and its twin.
        data.replace(20, 4, std::string("\xAB\xCD\x00\x01", 4));
        data.replace(100, 4, std::string("\xDC\xBA\x00\x01", 4));
        data.replace(150, 4, std::string("\xDC\xBA\x00\x01", 4));
        data.replace(200, 4, std::string("\xAB\xCD\x1A\x00", 4));
    }
    return data;
}

std::string PageBlock(int page, bool good, bool pairs) {
    std::string block("\xAB\xCD", 2);
    block += bcd4(page);
    block += PageData(page, pairs);
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<unsigned char>(c);
    block += static_cast<char>((sum + (good ? 0 : 1)) & 0xFF);
    return block;
}
