#pragma once

#include "DeviceConnection.h"
#include "DownloadTiming.h"
#include "ReceivedDownload.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

// How a download ends without its pages stored (apart from a failed page scan, ConversionError, and
// a page that stays bad, RepeatsExceeded), or how its delete ends unconfirmed.
enum class DownloadEnd {
    Incomplete,     // the link closed before the end markers were whole
    LinkClosed,     // the link closed once the data were whole, or during the repeats
    SessionLimit,   // the session's deadline passed while the download was received
    Stalled,        // no byte for downloadStall
    NoPageProgress, // no new page for progressLimit
    TooSlow,        // behind the least rate
    TooLarge,       // past downloadLimit
    RepeatLimit,    // the repeats took longer than repeatLimit
    DeleteLimit,    // no confirmation of the delete within deleteLimit
    NotRequested,   // the caller did not let the request go out
};

class DownloadFailure : public std::runtime_error {
  public:
    DownloadFailure(DownloadEnd end, const char* message, std::uint64_t bytes = 0, long long seconds = 0)
        : std::runtime_error(message), end(end), bytes(bytes), seconds(seconds) {}
    DownloadEnd end;
    // TooSlow: the bytes received and the seconds they were read over.
    std::uint64_t bytes;
    long long seconds;
};

// What a caller adds to the protocol's steps: its logs and the window's progress, where the pages
// are stored and whether the device is then told to delete them.
class DownloadSteps {
  public:
    virtual ~DownloadSteps() = default;
    // The pause before the request is over: whether to send it now. A caller that must first find
    // room for the download's bytes waits for it here and gives the download its share; false: no
    // request, the download ends (DownloadEnd::NotRequested).
    virtual asio::awaitable<bool> beforeRequest(ReceivedDownload&) { co_return true; }
    // The request is sent and its pause over.
    virtual void requested() {}
    // Runs the work on a piece of the download's bytes (its scans); a server runs it off the thread
    // that serves its connections. Done when it returns.
    virtual asio::awaitable<void> scan(std::function<void()> work) {
        work();
        co_return;
    }
    // Bytes of the download taken in.
    virtual void took(const ReceivedDownload&) {}
    // The budget of download bytes holds the receipt back (once for each piece held).
    virtual void heldBack() {}
    // The receipt is over: the end markers are whole, or the link has closed.
    virtual asio::awaitable<void> received(const ReceivedDownload&) { co_return; }
    virtual void repeatsBegin() {}
    // After each page scan.
    virtual void scanned(const ReceivedDownload&) {}
    // Before the repeat request for page.
    virtual void askingAgain(int /*page*/) {}
    // A repeat reply as it came, still link-escaped.
    virtual void repeatReply(std::string_view /*reply*/) {}
    // Every page is good: store them. Returns whether the device is to delete what it delivered.
    virtual asio::awaitable<bool> store(std::unique_ptr<ReceivedDownload> download) = 0;
    virtual void deleteBegins(int /*lastPage*/) {}
    // The delete command is on its way to the device.
    virtual void deleteSent() {}
    // The delete's answer has ended (the link closed, or 250 bytes came, or the confirmation).
    virtual void deleteEnded(bool /*confirmed*/) {}
};

// The daily download over a link whose position frame has been read: the request with the device
// number (once the caller lets it go out), the pages until both end markers, repeats of bad and missing pages, the store and the
// delete command. Ends normally once the delete is over, or once the pages are stored when no delete
// is wanted; otherwise throws: DownloadFailure, ConversionError, RepeatsExceeded, a failure of the
// link or of steps. Nothing is stored unless every page is good, nothing deleted unless stored.
asio::awaitable<void> DownloadDeviceData(DeviceConnection& link, const DownloadTiming& timing,
                                         std::string_view deviceNumber,
                                         std::unique_ptr<ReceivedDownload> download, DownloadSteps& steps);
