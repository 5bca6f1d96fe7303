#include "DeviceRead.h"

#include "ByteConnection.h"
#include "Conversions.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"
#include "Logs.h"
#include "PageArchive.h"
#include "PageScanner.h"
#include "PositionFrame.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <optional>

namespace {
using SteadyClock = std::chrono::steady_clock;

// The modem line as the byte source the frame reader takes; reads wait within the frame's limit.
class LineBytes final : public ByteConnection {
  public:
    LineBytes(ModemLine& line, SteadyClock::time_point until) : m_line(line), m_until(until) {}
    asio::awaitable<std::string> readExactly(std::size_t n) override { co_return take(n); }
    asio::awaitable<char> readByte() override { co_return take(1).front(); }

  private:
    std::string take(std::size_t n) {
        while (m_pending.size() < n) {
            if (!m_line.isOpen())
                throw ReadFailure{ResultCode::CarrierLost, "call ended before the position"};
            if (SteadyClock::now() >= m_until) throw ReadFailure{ResultCode::NoPosition, "no position frame"};
            m_line.waitForInput(LinkTiming::ms(250));
            m_pending += m_line.takeInput();
        }
        std::string out = m_pending.substr(0, n);
        m_pending.erase(0, n);
        return out;
    }
    ModemLine& m_line;
    SteadyClock::time_point m_until;
    std::string m_pending;
};

std::string readFrame(ModemLine& line, const LinkTiming& timing) {
    LineBytes bytes(line, SteadyClock::now() + timing.frameWait);
    asio::io_context io;
    auto frame = asio::co_spawn(io, ReadPositionFrame(bytes), asio::use_future);
    io.run();
    return frame.get();
}

void lineEnded(const ModemLine& line) {
    if (!line.isOpen()) throw ReadFailure{ResultCode::CarrierLost, "call ended during the download"};
}

// How far a download has got: pages met, and pages good. Bytes that add to neither are no
// progress, however many come.
int pagesProgress(const PageTable& table) {
    int progress = 0;
    for (int p = 0; p < PageTable::PageCount; ++p) {
        const PageRec& rec = table.record(p);
        progress += (rec.PageNo >= 0) + rec.ChecksumOk;
    }
    return progress;
}

// The download's bytes go to the page scan as they come; the end markers are checked as they come.
// A device that sends on without a new page (a flood, a loop) would hold the port until the read's
// time limit: the read ends once no page has come for a while.
void receiveDownload(ModemLine& line, const LinkTiming& timing, PageScanner& pages, int& lastPage) {
    DataCompleteness ends;
    int progress = pagesProgress(pages.table());
    auto progressed = SteadyClock::now();
    for (bool complete = false; !complete;) {
        lineEnded(line);
        line.waitForInput(timing.receiveWait);
        const std::string piece = line.takeInput();
        pages.append(piece);
        complete = ends.feed(piece, lastPage);
        if (const int now = pagesProgress(pages.table()); now != progress) {
            progress = now;
            progressed = SteadyClock::now();
        } else if (!complete && SteadyClock::now() - progressed >= timing.progressLimit) {
            throw ReadFailure{
                ResultCode::NoPageProgress,
                "no new page for " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(timing.progressLimit).count()) +
                    " s"};
        }
    }
}

// Waits until the line has been quiet for a while, then drops what came.
void settle(ModemLine& line, const LinkTiming& timing) {
    const auto until = SteadyClock::now() + timing.strayMax;
    while (SteadyClock::now() < until) {
        line.waitForInput(timing.strayQuiet);
        if (!line.buffered()) break;
        line.discardInput();
    }
    line.discardInput();
}

void repeatBadPages(ModemLine& line, PageScanner& pages, Trace& trace, const LinkTiming& timing) {
    const auto deadline = SteadyClock::now() + timing.repeatLimit;
    PageRepeats repeats;
    for (int p = pages.scan(); p >= 0; p = pages.scan()) {
        repeats.request(p);
        trace.note("page " + pageNumberText(p) + " again");
        settle(line, timing);
        line.send(PageRequest(p));
        std::string reply;
        while (!IsPageReplyComplete(reply)) {
            lineEnded(line);
            if (SteadyClock::now() > deadline)
                throw ReadFailure{ResultCode::RepeatTimeout, "repeats took too long"};
            line.waitForInput(timing.receiveWait);
            reply += line.takeInput();
        }
        pages.append(reply);
    }
    PageRepeats::checkAllGood(pages.table());
}

void deleteDeviceData(ModemLine& line, int lastPage, Trace& trace, const LinkTiming& timing) {
    line.pause(timing.beforeDelete);
    line.discardInput();
    line.send(DeleteCommand(lastPage));
    const auto deadline = SteadyClock::now() + timing.deleteLimit;
    std::string reply;
    while (line.isOpen() && reply.size() < 250 && !IsDeleteConfirmed(reply) &&
           SteadyClock::now() < deadline) {
        line.waitForInput(timing.receiveWait);
        if (line.buffered()) reply = UnescapeText(reply + line.takeInput());
    }
    trace.note(IsDeleteConfirmed(reply) ? "delete confirmed" : "delete not confirmed");
}
} // namespace

std::filesystem::path ReadDevice(ModemLine& line, const std::filesystem::path& folder,
                                 const std::string& vehicle, Trace& trace, const Clock& clock,
                                 const LinkTiming& timing) {
    std::string frame;
    try {
        frame = UnescapeText(readFrame(line, timing));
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

    PageScanner pages;
    int lastPage = 0;
    try {
        line.pause(timing.beforeRequest);
        line.discardInput();
        line.send(DownloadRequest(DeviceNumber(frame)));
        receiveDownload(line, timing, pages, lastPage);
        lineEnded(line);
        repeatBadPages(line, pages, trace, timing);
    } catch (const ConversionError& e) {
        throw ReadFailure{ResultCode::BadDeviceData, e.what()};
    } catch (const RepeatsExceeded& e) {
        throw ReadFailure{ResultCode::PageStaysBad, e.what()};
    }
    std::filesystem::path archive;
    try {
        DirectLog log(clock);
        archive = StorePageArchive(pages.table(), folder, registration, clock, log);
    } catch (const std::exception& e) {
        throw ReadFailure{ResultCode::ArchiveFailed, e.what()};
    }
    trace.note("stored " + archive.string());
    try {
        deleteDeviceData(line, lastPage, trace, timing);
    } catch (const ReadFailure& f) {
        // The data are stored: the read counts; the device keeps them until the next read.
        trace.note("delete: " + f.message);
    }
    return archive;
}
