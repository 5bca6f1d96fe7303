/*
 * Drives one download over a link as a single chain of coroutines. DownloadDeviceData runs the
 * phases of Download in order, and a failure leaves as an exception, so no later phase starts
 * after it. Bytes go from the link's buffer into the ReceivedDownload, whose page scan then picks
 * the pages to ask for again. The caller's DownloadSteps is called between these actions and can
 * stop the request or withhold the delete. Time is read from the link's now(), so a test's clock
 * governs the limits too.
 */
#include "DeviceDownload.h"

#include "DownloadPace.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"

#include <string>

namespace {

using Clock = DeviceConnection::Clock;

// Pages met and pages good: bytes that add to neither are no progress, however many come.
int pagesProgress(const PageTable& table) {
    // A page adds 1 once met and 1 more once its checksum is good: three pages met, two of them
    // good, give 5. A bad page that turns good therefore counts as progress too.
    int progress = 0;
    for (int p = 0; p < PageTable::PageCount; ++p) {
        const PageRec& rec = table.record(p);
        progress += (rec.PageNo >= 0) + rec.ChecksumOk;
    }
    return progress;
}

// Holds references only, so the link, the timing and the steps must outlive every phase that is
// awaited.
class Download {
  public:
    Download(DeviceConnection& link, const DownloadTiming& timing, DownloadSteps& steps)
        : m_link(link), m_timing(timing), m_steps(steps) {}

    asio::awaitable<void> request(std::string_view deviceNumber, ReceivedDownload& download) {
        co_await m_link.pause(m_timing.beforeRequest);
        const bool go = co_await m_steps.beforeRequest(download);
        if (!go) throw DownloadFailure(DownloadEnd::NotRequested, "odczyt odlozony");
        // Dropped after the caller's wait, which can be long, and before the write, so that old
        // input is not taken for the start of the download.
        m_link.discardInput();
        co_await m_link.write(DownloadRequest(deviceNumber));
        co_await m_link.pause(m_timing.afterRequest);
        m_steps.requested();
    }

    // The bytes after the request until the end markers are whole or the link closes. Nothing is
    // read from the link while the budget has no room for what it would add, so the device waits.
    asio::awaitable<void> receive(ReceivedDownload& download) {
        auto progress = m_link.now();
        DownloadPace pace(m_timing.minDownloadRate, m_timing.downloadRateGrace);
        int pages = m_timing.progressLimit ? pagesProgress(download.pages().table()) : 0;
        auto pageAt = progress;
        while (m_link.isOpen() && !download.complete()) {
            co_await m_link.waitForInput(m_timing.receiveWait);
            checkSessionDeadline();
            if (m_link.buffered()) {
                const std::string piece = m_link.takeInput();
                pace.bytesArrived(m_link.now());
                // Checked before the piece is absorbed, so a download past the limit never takes
                // it in.
                checkSize(download.length() + piece.size());
                bool told = false;
                // The time spent waiting for room is reported to the pace, so the device is not
                // called slow for it. The stall limit still runs from the last piece absorbed:
                // with a stall limit of 60 s, a piece arriving 50 s after that one can be held for
                // about 10 s.
                const auto heldFrom = m_link.now();
                while (!download.roomFor(piece.size())) {
                    if (!told) m_steps.heldBack();
                    told = true;
                    checkStall(progress);
                    checkSessionDeadline();
                    co_await m_link.pause(m_timing.receiveWait);
                }
                pace.notReading(m_link.now() - heldFrom);
                // The work refers to the local piece and may run on another thread; awaiting it
                // here keeps the piece alive until it is done.
                co_await m_steps.scan([&] { download.absorb(piece); });
                download.count();
                progress = m_link.now();
                m_steps.took(download);
            } else {
                checkStall(progress);
            }
            // Bytes that bring no page leave pageAt alone, so a device that keeps sending junk
            // still runs into this limit. A download just completed is exempt.
            if (m_timing.progressLimit) {
                if (const int now = pagesProgress(download.pages().table()); now != pages) {
                    pages = now;
                    pageAt = m_link.now();
                } else if (!download.complete() && m_link.now() - pageAt >= *m_timing.progressLimit) {
                    throw DownloadFailure(DownloadEnd::NoPageProgress, "brak nowej strony");
                }
            }
            if (!download.complete() && pace.tooSlow(download.length(), m_link.now()))
                throw DownloadFailure(
                    DownloadEnd::TooSlow, "pobieranie zbyt wolne", download.length(),
                    std::chrono::duration_cast<std::chrono::seconds>(pace.reading(m_link.now())).count());
        }
    }

    // Asks again for each page the scan wants until none is wanted; the replies go after the
    // download's bytes.
    asio::awaitable<void> repeatBadPages(ReceivedDownload& download) {
        // Set once for the whole phase, so all the pages share it: with a limit of 120 s and
        // replies of 50 s each, the third page runs out of time.
        const auto deadline = m_link.now() + m_timing.repeatLimit;
        m_steps.repeatsBegin();
        PageRepeats repeats;
        std::uint64_t size = download.length();
        int p = download.pages().scan();
        m_steps.scanned(download);
        while (p >= 0) {
            repeats.request(p);
            m_steps.askingAgain(p);
            co_await settle();
            co_await m_link.write(PageRequest(p));
            m_link.discardInput();
            std::string reply;
            while (m_link.isOpen() && !IsPageReplyComplete(reply)) {
                co_await m_link.waitForInput(m_timing.receiveWait);
                if (m_link.now() > deadline)
                    throw DownloadFailure(DownloadEnd::RepeatLimit, "Timeout 2 min na powtorke 1 strony");
                reply += m_link.takeInput();
                // Replies count towards the same limit as the download: with a limit of 1000
                // bytes, a download of 900 and a first reply of 60, the second reply may have 40.
                checkSize(size + reply.size());
            }
            m_steps.repeatReply(reply);
            if (!IsPageReplyComplete(reply))
                throw DownloadFailure(DownloadEnd::LinkClosed, "przerwane polaczenie");
            size += reply.size();
            download.takeReply(reply);
            // The scan may want the same page again if its reply was bad too; a negative result
            // ends the loop.
            p = download.pages().scan();
            m_steps.scanned(download);
        }
        PageRepeats::checkAllGood(download.pages().table());
    }

    asio::awaitable<void> deleteData(int lastPage) {
        const auto deadline = m_link.now() + m_timing.deleteLimit;
        m_steps.deleteBegins(lastPage);
        co_await m_link.pause(m_timing.beforeDelete);
        m_link.discardInput();
        co_await m_link.write(DeleteCommand(lastPage));
        m_steps.deleteSent();
        std::string reply;
        // The confirmation ends the wait at once; a device that stays connected after it is fine.
        while (m_link.isOpen() && reply.size() < 250 && !IsDeleteConfirmed(reply)) {
            co_await m_link.waitForInput(m_timing.receiveWait);
            if (m_link.now() > deadline)
                throw DownloadFailure(DownloadEnd::DeleteLimit, "Timeout 2 min na kasowanie");
            if (m_link.buffered()) reply = UnescapeText(reply + m_link.takeInput());
        }
        // A link that closes without confirming is reported as false, not thrown; the pages are
        // stored by now.
        m_steps.deleteEnded(IsDeleteConfirmed(reply));
    }

  private:
    void checkSessionDeadline() const {
        if (m_link.now() > m_link.deadline())
            throw DownloadFailure(DownloadEnd::SessionLimit, "Timeout 20 min na calosc");
    }
    void checkStall(Clock::time_point progress) const {
        if (m_timing.downloadStall && m_link.now() - progress > *m_timing.downloadStall)
            throw DownloadFailure(DownloadEnd::Stalled, "brak postepu odbioru danych");
    }
    void checkSize(std::uint64_t size) const {
        if (size > m_timing.downloadLimit)
            throw DownloadFailure(DownloadEnd::TooLarge, "dane odebrane przekraczaja limit");
    }
    // Waits for stray bytes, and on while more keep coming up to the limit, then drops them.
    asio::awaitable<void> settle() {
        // Waits at least once. With a wait of 200 ms and a limit of 1000 ms, a silent line costs
        // 200 ms, while one that keeps sending is cut off after about 1000 ms.
        const auto until = m_link.now() + m_timing.strayInputLimit;
        do {
            co_await m_link.waitForInput(m_timing.strayInputWait);
            if (!m_link.buffered()) break;
            m_link.discardInput();
        } while (m_link.now() < until);
        m_link.discardInput();
    }

    DeviceConnection& m_link;
    const DownloadTiming& m_timing;
    DownloadSteps& m_steps;
};

} // namespace

asio::awaitable<void> DownloadDeviceData(DeviceConnection& link, const DownloadTiming& timing,
                                         std::string_view deviceNumber,
                                         std::unique_ptr<ReceivedDownload> download, DownloadSteps& steps) {
    Download d(link, timing, steps);
    co_await d.request(deviceNumber, *download);
    co_await d.receive(*download);
    // Called before the checks below, so the caller also sees a download that is about to fail as
    // incomplete.
    co_await steps.received(*download);
    if (!download->complete()) throw DownloadFailure(DownloadEnd::Incomplete, "dane odebrane nie maja DCBA");
    if (!link.isOpen()) throw DownloadFailure(DownloadEnd::LinkClosed, "przerwane polaczenie");
    co_await d.repeatBadPages(*download);
    // Read now because store takes the download over.
    const int lastPage = download->lastPage();
    if (co_await steps.store(std::move(download))) co_await d.deleteData(lastPage);
}
