#pragma once

#include "PageTable.h"

#include <stdexcept>
#include <string>
#include <string_view>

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
