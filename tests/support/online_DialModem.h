#pragma once

#include "DeviceLink.h"
#include "DeviceSimulator.h"
#include "LinkEscaping.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A GSM modem on a real pseudo-terminal that plays a vehicle device once connected: no echo,
// "AT..." -> OK, ATD<number> -> after 200 ms CONNECT 9600 and the device speaking first, or the
// number's own answer (BUSY, NO CARRIER, ...); "+++" after 500 ms of silence -> OK in command mode;
// ATH -> OK; the device hanging up -> NO CARRIER. The device's bytes come from devicesim's builders.
class DialModem {
  public:
    using ms = std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;

    struct Device {
        DeviceOptions options; // frame fields, pages, bad pages and bad repeats
        std::string registration = "WX1234";
        std::size_t carrierLostAfter = 0; // >0: the call drops after this many download bytes
        std::size_t chunk = 0;            // >0: the download goes out in chunks of this size ...
        ms chunkPause{0};                 // ... with this pause between them
        bool echo = false;                // command lines come back before their answer
        std::string download;             // not empty: sent (as it is) instead of the built download
        bool flood = false;               // after the download: bytes that are no page, until "+++"
    };

    DialModem() {
        char name[256];
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&m_master, &m_slaveKeeper, name, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_device = name;
        // A reader gone mid-download must not leave the modem blocked in a full line.
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~DialModem() {
        m_stop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slaveKeeper);
    }
    DialModem(const DialModem&) = delete;
    DialModem& operator=(const DialModem&) = delete;

    const std::string& device() const { return m_device; }
    // Numbers that answer with a modem word instead of connecting; an empty word: never an answer.
    void answerNumber(const std::string& number, const std::string& word) {
        std::lock_guard lock(m_mutex);
        m_answers[number] = word;
    }
    // A command line other than a dial answered with this word instead of OK.
    void answerCommand(const std::string& line, const std::string& word) {
        std::lock_guard lock(m_mutex);
        m_commandAnswers[line] = word;
    }
    void play(Device d) {
        std::lock_guard lock(m_mutex);
        m_play = std::move(d);
    }

    // Everything the modem was told, in order: command lines ("ATD123", "ATH"), "+++", and the
    // device's commands "AD:<hex>", "AC:0001", "DC:0002".
    std::vector<std::string> log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    bool saw(const std::string& entry) const {
        for (const std::string& e : log())
            if (e == entry) return true;
        return false;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& e : log())
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // Waits for an entry starting with prefix; false when it did not come within limit.
    bool waitFor(const std::string& prefix, ms limit = ms(60000)) const {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            if (count(prefix) > 0) return true;
            std::this_thread::sleep_for(ms(20));
        }
        return false;
    }

  private:
    void note(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(entry));
    }
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if ((errno == EAGAIN || errno == EINTR) && !m_stop) {
                    std::this_thread::sleep_for(ms(5));
                    continue;
                }
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    void pause(ms d) {
        for (const auto until = Clock::now() + d; Clock::now() < until && !m_stop;)
            std::this_thread::sleep_for(ms(5));
    }
    void hangUpByDevice() {
        m_data = false;
        send("\r\nNO CARRIER\r\n");
    }

    void run() {
        std::string line, raw;
        auto lastByte = Clock::now();
        while (!m_stop) {
            if (m_flooding && m_data && raw != "+++") send(std::string(1024, 'x'));
            pollfd p{m_master, POLLIN, 0};
            const bool readable = ::poll(&p, 1, m_flooding ? 1 : 20) > 0 && (p.revents & POLLIN);
            if (!readable) {
                // "+++" counts once the line has been silent after it, as with a real modem.
                if (m_data && raw == "+++" && Clock::now() - lastByte > ms(500)) {
                    note("+++");
                    raw.clear();
                    m_data = false;
                    m_flooding = false;
                    send("\r\nOK\r\n");
                }
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) continue;
            const bool silentBefore = Clock::now() - lastByte > ms(500);
            lastByte = Clock::now();
            if (m_data) {
                if (silentBefore && raw.empty() && std::string(buf, static_cast<std::size_t>(n)) == "+++") {
                    raw = "+++";
                    continue;
                }
                raw.append(buf, static_cast<std::size_t>(n));
                serveDevice(raw);
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') continue;
                if (buf[i] != '\r') {
                    line += buf[i];
                    continue;
                }
                command(line);
                line.clear();
            }
        }
    }

    void command(const std::string& line) {
        if (line.empty()) return;
        note(line);
        std::optional<std::string> word;
        std::string commandWord = "OK";
        {
            std::lock_guard lock(m_mutex);
            m_current = m_play;
            std::string number = line.size() > 3 ? line.substr(3) : std::string();
            if (!number.empty() && (number[0] == 'T' || number[0] == 'P')) number.erase(0, 1);
            if (auto it = m_answers.find(number); it != m_answers.end()) word = it->second;
            if (auto it = m_commandAnswers.find(line); it != m_commandAnswers.end()) commandWord = it->second;
        }
        if (m_current.echo) send(line + "\r");
        if (line.rfind("ATD", 0) != 0) {
            send("\r\n" + commandWord + "\r\n");
            return;
        }
        pause(ms(200));
        if (word) {
            if (!word->empty()) send("\r\n" + *word + "\r\n");
            return;
        }
        send("\r\nCONNECT 9600\r\n");
        m_data = true;
        if (!m_current.options.sendFrame) return;
        const std::string frame = BuildPositionFrame(m_current.options, m_current.registration);
        send(EscapeText(frame.substr(0, frame.size() - 1)) + "$");
    }

    // The device's side of the link, as devicesim answers over TCP.
    void serveDevice(std::string& raw) {
        while (!raw.empty() && m_data) {
            const auto command = static_cast<unsigned char>(raw[0]);
            const std::size_t need = command == 0xAD ? 8 : command == 0xAC ? 2 : command == 0xDC ? 3 : 0;
            if (need == 0) {
                raw.erase(0, 1);
                continue;
            }
            std::string args;
            std::size_t pos = 1;
            while (args.size() < need && pos < raw.size()) {
                if (raw[pos] == '\x1B') {
                    if (pos + 1 >= raw.size()) break;
                    args += UnescapeText(raw.substr(pos, 2));
                    pos += 2;
                } else {
                    args += raw[pos++];
                }
            }
            if (args.size() < need) return;
            raw.erase(0, pos);
            answer(command, args);
        }
    }

    static std::string hex(const std::string& bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02X", c);
            out += two;
        }
        return out;
    }
    static int page(unsigned char hi, unsigned char lo) {
        return (hi >> 4) * 1000 + (hi & 15) * 100 + (lo >> 4) * 10 + (lo & 15);
    }
    static std::string bcd4(int v) {
        auto bcd = [](int x) { return static_cast<char>((x / 10 % 10) * 16 + x % 10); };
        return {bcd(v / 100), bcd(v % 100)};
    }

    void answer(unsigned char command, const std::string& args) {
        const DeviceOptions& o = m_current.options;
        if (command == 0xAD) {
            note("AD:" + hex(args));
            std::string out = m_current.download;
            if (out.empty()) {
                for (int p = 0; p < o.pages; ++p)
                    out += EscapeText(PageBlock(p, !o.badPages.count(p)));
                for (int i = 0; i < 2; ++i)
                    out += EscapeText("\xDC\xBA" + bcd4(o.pages - 1));
            }
            sendDownload(out);
            m_flooding = m_current.flood;
        } else if (command == 0xAC) {
            const int p = page(static_cast<unsigned char>(args[0]), static_cast<unsigned char>(args[1]));
            char text[16];
            std::snprintf(text, sizeof text, "AC:%04d", p);
            note(text);
            if (!o.answerRepeats) return;
            send(EscapeText(PageBlock(p, m_repeats[p]++ >= o.badRepeats)));
        } else {
            const int last = page(static_cast<unsigned char>(args[1]), static_cast<unsigned char>(args[2]));
            char text[16];
            std::snprintf(text, sizeof text, "DC:%04d", last);
            note(text);
            send("KKKKKK");
            pause(ms(100));
            hangUpByDevice();
        }
    }

    void sendDownload(const std::string& bytes) {
        const std::size_t chunk = m_current.chunk ? m_current.chunk : bytes.size();
        for (std::size_t pos = 0; pos < bytes.size() && !m_stop; pos += chunk) {
            std::string part = bytes.substr(pos, chunk);
            if (m_current.carrierLostAfter && pos + part.size() >= m_current.carrierLostAfter) {
                send(part.substr(0, m_current.carrierLostAfter - pos));
                pause(ms(50));
                hangUpByDevice();
                return;
            }
            send(part);
            if (pos + chunk < bytes.size()) pause(m_current.chunkPause);
        }
    }

    int m_master = -1;
    int m_slaveKeeper = -1;
    std::string m_device;
    std::map<std::string, std::string> m_answers;
    std::map<std::string, std::string> m_commandAnswers;
    Device m_play;
    Device m_current; // the modem thread's copy, taken at each command
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_data{false};
    bool m_flooding = false; // the modem thread's own
    std::map<int, int> m_repeats;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::thread m_thread;
};
