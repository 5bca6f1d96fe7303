#pragma once

#include "PageTable.h"

#include "LinkEscaping.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What the server says to a device and how it reads the answers, for every link that carries the
// device protocol (Beaconhall's sockets, the reader's modem line).

// A page number as two BCD bytes ("%.4d" packed pairwise).
std::string PageNumberBcd(int page);
// The command byte travels raw; the bytes after it are link-escaped.
// Download request: 0xAD and the device number.
std::string DownloadRequest(std::string_view deviceNumber);
// Repeat request: 0xAC and the page number.
std::string PageRequest(int page);
// Delete command: 0xDC 0xBA and the last page number.
std::string DeleteCommand(int lastPage);

// The end markers of a download text (still link-escaped): true when the first marker and the one
// after it within 256 bytes carry the same number, which then becomes lastPage. A marker pair in
// the page data of a whole good block is data, not a marker. Throws ConversionError for a marker
// number that is not BCD.
bool IsDataComplete(std::string_view text, int& lastPage);
// IsDataComplete for a download that arrives in pieces: after each feed, the answer IsDataComplete
// would give for all the bytes fed so far (the same lastPage, the same ConversionError). Every byte
// is looked at a bounded number of times: only the unsettled tail, at most a block long, again.
class DataCompleteness {
  public:
    bool feed(std::string_view escaped, int& lastPage);
    // What it holds in memory, in bytes.
    std::size_t heldBytes() const { return m_bytes.capacity() + m_sums.capacity(); }

  private:
    unsigned char at(std::size_t position) const {
        return static_cast<unsigned char>(m_bytes[position - m_base]);
    }
    unsigned sum(std::size_t from, std::size_t to) const;
    bool wholeGoodBlock(std::size_t header) const;
    void walk();
    void keepFrom(std::size_t position);
    bool answer(std::string_view tail, std::size_t first, int& lastPage) const;

    StreamUnescaper m_unescaper{LoneEscape::Keep};
    // The settled unescaped bytes from m_base on, and their running sums (m_sums[k]: the low byte of
    // the sum of the first k of them).
    std::string m_bytes;
    std::vector<unsigned char> m_sums{0};
    std::size_t m_base = 0;
    // Where the search for the first marker goes on: every decision before it stays whatever comes.
    std::size_t m_walk = 0;
    std::optional<std::size_t> m_first;
    // Set once the answer can no longer change.
    std::optional<int> m_finalPage;
    bool m_finalFalse = false;
    std::exception_ptr m_finalError;
};

// The reply to a repeat request (still link-escaped) holds a whole block.
bool IsPageReplyComplete(std::string_view reply);
// The reply to the delete command (unescaped) confirms it.
bool IsDeleteConfirmed(std::string_view reply);

class RepeatsExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The repeat rules of a download: the same page asked for a third time in a row, or a page still
// bad when nothing more is asked for, fails it with "Przekroczona ilosc powtorek" (nothing stored,
// nothing deleted), thrown as RepeatsExceeded.
class PageRepeats {
  public:
    // Before each repeat request.
    void request(int page);
    // When the scan asks for nothing more.
    static void checkAllGood(const PageTable& pages);

  private:
    int m_previous = -1;
    int m_count = 0;
};
