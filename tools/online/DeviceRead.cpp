#include "DeviceRead.h"

#include "Conversions.h"
#include "DeviceConnection.h"
#include "DeviceDownload.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"
#include "Logs.h"
#include "PageArchive.h"
#include "PositionFrame.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <cstdint>
#include <future>

namespace {
using SteadyClock = std::chrono::steady_clock;

// The modem line as the link the device protocol drives. Its waits block: the coroutines run one
// at a time on a context of their own. Reads of the frame wait within the frame's limit.
class LineLink final : public DeviceConnection {
  public:
    LineLink(ModemLine& line, SteadyClock::time_point frameUntil) : m_line(line), m_frameUntil(frameUntil) {}

    asio::awaitable<std::string> readExactly(std::size_t n) override { co_return take(n); }
    asio::awaitable<char> readByte() override { co_return take(1).front(); }

    Clock::time_point deadline() const override { return m_line.deadline(); }
    asio::awaitable<void> waitForInput(std::chrono::milliseconds limit) override {
        m_line.waitForInput(limit);
        co_return;
    }
    std::string takeInput() override { return m_line.takeInput(); }
    void discardInput() override { m_line.discardInput(); }
    std::size_t buffered() const override { return m_line.buffered(); }
    bool isOpen() override { return m_line.isOpen(); }
    asio::awaitable<void> write(std::string_view bytes) override {
        m_line.send(bytes);
        co_return;
    }
    asio::awaitable<void> pause(std::chrono::milliseconds duration) override {
        m_line.pause(duration);
        co_return;
    }

  private:
    std::string take(std::size_t n) {
        while (m_pending.size() < n) {
            if (!m_line.isOpen())
                throw ReadFailure{ResultCode::CarrierLost, "call ended before the position"};
            if (SteadyClock::now() >= m_frameUntil)
                throw ReadFailure{ResultCode::NoPosition, "no position frame"};
            m_line.waitForInput(std::chrono::milliseconds(250));
            m_pending += m_line.takeInput();
        }
        std::string out = m_pending.substr(0, n);
        m_pending.erase(0, n);
        return out;
    }
    ModemLine& m_line;
    SteadyClock::time_point m_frameUntil;
    std::string m_pending;
};

template <typename T> T runOnLine(asio::awaitable<T> work) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    return done.get();
}

// The reader's part in the download: the archive in the vehicle's folder, the trace.
class ReaderSteps final : public DownloadSteps {
  public:
    ReaderSteps(const std::filesystem::path& folder, const std::string& registration, Trace& trace,
                const Clock& clock)
        : m_folder(folder), m_registration(registration), m_trace(trace), m_clock(clock) {}

    void askingAgain(int page) override { m_trace.note("page " + pageNumberText(page) + " again"); }
    asio::awaitable<bool> store(std::unique_ptr<ReceivedDownload> download) override {
        try {
            DirectLog log(m_clock);
            archive = StorePageArchive(download->pages().table(), m_folder, m_registration, m_clock, log);
        } catch (const std::exception& e) {
            throw ReadFailure{ResultCode::ArchiveFailed, e.what()};
        }
        m_trace.note("stored " + archive.string());
        co_return true;
    }
    void deleteEnded(bool confirmed) override {
        m_trace.note(confirmed ? "delete confirmed" : "delete not confirmed");
    }

    std::filesystem::path archive;

  private:
    const std::filesystem::path& m_folder;
    const std::string& m_registration;
    Trace& m_trace;
    const Clock& m_clock;
};

ReadFailure failureOf(const DownloadFailure& f, const LinkTiming& timing) {
    switch (f.end) {
    case DownloadEnd::Incomplete:
    case DownloadEnd::LinkClosed:
        return {ResultCode::CarrierLost, "call ended during the download"};
    case DownloadEnd::SessionLimit:
        return {ResultCode::TimeLimit, "time limit of the read"};
    case DownloadEnd::RepeatLimit:
        return {ResultCode::RepeatTimeout, "repeats took too long"};
    case DownloadEnd::NoPageProgress:
        return {ResultCode::NoPageProgress,
                "no new page for " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(*timing.progressLimit).count()) +
                    " s"};
    default: // what this line's timing never asks for
        return {ResultCode::BadDeviceData, f.what()};
    }
}
} // namespace

std::filesystem::path ReadDevice(ModemLine& line, const std::filesystem::path& folder,
                                 const std::string& vehicle, Trace& trace, const Clock& clock,
                                 const LinkTiming& timing) {
    LineLink link(line, SteadyClock::now() + timing.frameWait);
    std::string frame;
    try {
        frame = UnescapeText(runOnLine(ReadPositionFrame(link)));
    } catch (const PositionFrameError& e) {
        throw ReadFailure{ResultCode::NoPosition, e.what()};
    }
    if (frame.size() != PositionFrameSize)
        throw ReadFailure{ResultCode::NoPosition,
                          "Bledna pozycja  : frame of " + std::to_string(frame.size())};
    std::string registration = RegistrationNumber(frame);
    trace.note("position of " + registration);
    if (registration != vehicle) trace.note("registration differs from the vehicle " + vehicle);
    if (registration.empty()) registration = vehicle;

    ReaderSteps steps(folder, registration, trace, clock);
    try {
        // The text of the download is logged by nobody here: none of it is kept.
        runOnLine(DownloadDeviceData(link, timing, DeviceNumber(frame),
                                     std::make_unique<ReceivedDownload>(std::nullopt, 0), steps));
    } catch (const DownloadFailure& f) {
        if (steps.archive.empty()) throw failureOf(f, timing);
        trace.note("delete not confirmed");
    } catch (const ConversionError& e) {
        throw ReadFailure{ResultCode::BadDeviceData, e.what()};
    } catch (const RepeatsExceeded& e) {
        throw ReadFailure{ResultCode::PageStaysBad, e.what()};
    } catch (const ReadFailure& f) {
        // The data are stored: the read counts; the device keeps them until the next read.
        if (steps.archive.empty()) throw;
        trace.note("delete: " + f.message);
    }
    return steps.archive;
}
