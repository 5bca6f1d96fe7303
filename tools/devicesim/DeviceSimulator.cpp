#include "DeviceSimulator.h"

#include "LinkEscaping.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

constexpr std::size_t PositionFrameBytes = 128;

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);

unsigned char bcd(int v) {
    return static_cast<unsigned char>((v / 10 % 10) * 16 + v % 10);
}

std::string bcd4(int v) {
    return {static_cast<char>(bcd(v / 100)), static_cast<char>(bcd(v % 100))};
}

int fromBcd4(unsigned char hi, unsigned char lo) {
    return (hi >> 4) * 1000 + (hi & 15) * 100 + (lo >> 4) * 10 + (lo & 15);
}

std::string pageText(int page) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.4d", page);
    return buf;
}

struct Shared {
    asio::any_io_executor executor;
    const DeviceOptions& options;
    std::vector<DeviceResult>& results;
    tcp::endpoint endpoint;
    int next = 0;
    int open = 0;
    int peakOpen = 0;
};

// Unescapes `need` bytes from raw starting at pos; returns the number of raw bytes used, or 0 when
// not all have arrived yet.
std::size_t takeEscaped(const std::string& raw, std::size_t pos, std::size_t need, std::string& out) {
    const std::size_t start = pos;
    out.clear();
    while (out.size() < need) {
        if (pos >= raw.size()) return 0;
        if (raw[pos] == '\x1B') {
            if (pos + 1 >= raw.size()) return 0;
            out += UnescapeText(raw.substr(pos, 2));
            pos += 2;
        } else {
            out += raw[pos++];
        }
    }
    return pos - start;
}

class Device {
  public:
    Device(Shared& shared, int index)
        : m_sh(shared), m_opt(shared.options), m_result(shared.results[static_cast<std::size_t>(index)]),
          m_socket(shared.executor), m_timer(shared.executor) {
        m_result.index = index;
        const int vehicle = index % std::max(1, m_opt.fleet);
        m_result.registration = m_opt.fleet <= 1 && !m_opt.registration.empty()
                                    ? m_opt.registration
                                    : m_opt.prefix + std::to_string(vehicle);
    }

    asio::awaitable<void> run() {
        m_deadline = SteadyClock::now() + m_opt.limit;
        auto [ec] = co_await m_socket.async_connect(m_sh.endpoint, tupled);
        if (ec) {
            m_result.closedBy = "error: " + ec.message();
            co_return;
        }
        m_result.connected = true;
        if (m_opt.sendFrame) {
            if (!co_await send(EscapedFrame())) co_return;
            m_result.frameSent = true;
            m_heldFrom = SteadyClock::now();
            m_sh.peakOpen = std::max(m_sh.peakOpen, ++m_sh.open);
            m_counted = true;
        }
        if (m_opt.vanishAfterFrame.count() >= 0) {
            co_await pause(m_opt.vanishAfterFrame);
            finish("device");
            co_return;
        }
        co_await serve();
    }

  private:
    std::string EscapedFrame() {
        const std::string frame = BuildPositionFrame(m_opt, m_result.registration);
        return EscapeText(frame.substr(0, frame.size() - 1)) + "$";
    }

    void finish(const std::string& by) {
        if (m_result.closedBy.empty()) m_result.closedBy = by;
        if (m_counted) {
            --m_sh.open;
            m_counted = false;
            m_result.heldMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - m_heldFrom)
                    .count();
        }
        asio::error_code ignored;
        m_socket.close(ignored);
    }

    void cork() {
        const int on = 1;
        ::setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }

    asio::awaitable<void> pause(std::chrono::milliseconds d) {
        m_timer.expires_after(d);
        co_await m_timer.async_wait(tupled);
    }

    asio::awaitable<bool> send(const std::string& bytes) {
        const std::size_t chunk = m_opt.slow.count() > 0 ? 512 : bytes.size();
        for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
            if (pos > 0) co_await pause(m_opt.slow);
            auto [ec, n] = co_await asio::async_write(
                m_socket, asio::buffer(bytes.data() + pos, std::min(chunk, bytes.size() - pos)), tupled);
            if (ec) {
                finish("error: " + ec.message());
                co_return false;
            }
        }
        co_return true;
    }

    std::string download() {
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

    // Answers the server's commands until one side closes.
    asio::awaitable<void> serve() {
        std::string raw;
        char buf[4096];
        for (;;) {
            using namespace asio::experimental::awaitable_operators;
            m_timer.expires_at(m_deadline);
            auto which =
                co_await (m_socket.async_read_some(asio::buffer(buf), tupled) || m_timer.async_wait(tupled));
            if (which.index() == 1) {
                finish("timeout");
                co_return;
            }
            auto [ec, n] = std::get<0>(which);
            if (ec) {
                finish(ec == asio::error::eof || ec == asio::error::connection_reset
                           ? "server"
                           : "error: " + ec.message());
                co_return;
            }
            raw.append(buf, n);
            while (!raw.empty()) {
                const unsigned char command = static_cast<unsigned char>(raw[0]);
                const std::size_t need = command == 0xAD ? 8 : command == 0xAC ? 2 : command == 0xDC ? 3 : 0;
                if (need == 0) {
                    raw.erase(0, 1);
                    continue;
                }
                std::string args;
                const std::size_t used = takeEscaped(raw, 1, need, args);
                if (used == 0) break;
                raw.erase(0, 1 + used);
                if (!co_await answer(command, args)) co_return;
            }
        }
    }

    // False when the device has left.
    asio::awaitable<bool> answer(unsigned char command, const std::string& args) {
        if (command == 0xAD) {
            std::string hex;
            for (unsigned char c : args) {
                char two[3];
                std::snprintf(two, sizeof two, "%02X", c);
                hex += two;
            }
            m_result.commands.push_back("AD:" + hex);
            if (!m_opt.answerDownload) co_return true;
            // Corked, the last bytes wait for the close and leave with it: the server sees the
            // markers and the end of the connection at once, never one without the other.
            if (m_opt.closeAfterMarkers) cork();
            if (!co_await send(download())) co_return false;
            if (m_opt.closeAfterMarkers) {
                finish("device");
                co_return false;
            }
        } else if (command == 0xAC) {
            const int page =
                fromBcd4(static_cast<unsigned char>(args[0]), static_cast<unsigned char>(args[1]));
            m_result.commands.push_back("AC:" + pageText(page));
            if (!m_opt.answerRepeats) co_return true;
            const bool good = m_repeats[page]++ >= m_opt.badRepeats;
            if (!co_await send(EscapeText(PageBlock(page, good, m_opt.pairsInData)))) co_return false;
        } else {
            const int last =
                fromBcd4(static_cast<unsigned char>(args[1]), static_cast<unsigned char>(args[2]));
            m_result.commands.push_back("DC:" + pageText(last));
            if (m_opt.confirmDelete) {
                if (!co_await send("KKKKKK")) co_return false;
                if (!m_opt.stayAfterConfirm) {
                    finish("device");
                    co_return false;
                }
            }
        }
        co_return true;
    }

    Shared& m_sh;
    const DeviceOptions& m_opt;
    DeviceResult& m_result;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    SteadyClock::time_point m_deadline;
    SteadyClock::time_point m_heldFrom;
    bool m_counted = false;
    std::map<int, int> m_repeats;
};

asio::awaitable<void> worker(Shared& shared, int total) {
    for (;;) {
        const int index = shared.next++;
        if (index >= total) co_return;
        Device device(shared, index);
        co_await device.run();
    }
}
} // namespace

std::string BuildPositionFrame(const DeviceOptions& o, const std::string& registration) {
    std::string f(PositionFrameBytes, '\0');
    auto put = [&](std::size_t at, unsigned char b) { f[at] = static_cast<char>(b); };
    for (std::size_t i = 0; i < 3 && i < o.driver.size(); ++i)
        f[1 + i] = o.driver[i];
    put(4, bcd(o.day));
    put(5, bcd(o.month));
    put(6, bcd(o.year - 2000));
    put(7, bcd(o.hour));
    put(8, bcd(o.minute));
    put(9, o.engine ? 0x80 : 0x00);
    // 19 deg 12.345 min E, 52 deg 12.345 min N
    put(10, 0x01);
    put(11, 0x91);
    put(12, 0x23);
    put(13, 0x45);
    put(14, 0x05);
    put(15, 0x21);
    put(16, 0x23);
    put(17, 0x45);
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

Summary RunDevices(const DeviceOptions& options, std::vector<DeviceResult>& results) {
    asio::io_context io(1);
    const int total = options.connections > 0 ? options.connections : std::max(1, options.fleet);
    results.assign(static_cast<std::size_t>(total), DeviceResult{});
    Shared shared{io.get_executor(), options, results, {}, 0, 0, 0};
    shared.endpoint = tcp::endpoint(asio::ip::make_address(options.host), options.port);
    const int workers = options.concurrency > 0 ? std::min(options.concurrency, total) : total;
    const auto start = SteadyClock::now();
    for (int w = 0; w < workers; ++w)
        asio::co_spawn(io, worker(shared, total), asio::detached);
    io.run();
    Summary s;
    s.devices = total;
    for (const auto& r : results) {
        s.connected += r.connected;
        s.framesSent += r.frameSent;
        s.closedByServer += r.closedBy == "server";
    }
    s.peakOpen = shared.peakOpen;
    s.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    return s;
}
