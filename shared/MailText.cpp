/*
 * Builds the complete text of a mail message, headers and body, as ASCII lines ending in CR LF.
 * MailText() puts the headers together: each value taken from outside passes through HeaderSafe(),
 * and the subject is also encoded when it is not plain ASCII. A blank line follows, then the body
 * in quoted-printable, which matches the declared transfer encoding. NewMessageId() is separate,
 * so the caller can make one id and keep it with the text.
 */
#include "MailText.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace {
namespace mail_text {

constexpr char base64Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Three bytes form a 24-bit number that is read out as four letters of 6 bits. A group of
        // n bytes fills n + 1 letters and the rest is padding: the single byte "M" gives "TQ==".
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? base64Letters[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

bool plainAscii(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return false;
    }
    // An encoded word's own opening, written by someone, would be decoded by the reader.
    return s.find("=?") == std::string_view::npos;
}

// The length of the UTF-8 character that starts with this byte (1 for a stray continuation byte).
std::size_t charLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Indexed by tm_wday and tm_mon, which start at Sunday and January. Mail dates need the English
// names whatever the locale.
const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dateHeader(Instant date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(date.time_since_epoch())));
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", weekdays[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string addressList(const std::vector<std::string>& addresses) {
    std::string out;
    for (const std::string& a : addresses)
        out += (out.empty() ? "" : ", ") + HeaderSafe(a);
    return out;
}

} // namespace mail_text
} // namespace

using namespace mail_text;

// Drops control characters, CR and LF among them, so a value cannot end its header line and start
// another. Bytes from 0x80 up are kept.
std::string HeaderSafe(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        out += c;
    }
    return out;
}

std::string EncodedHeaderText(std::string_view utf8) {
    const std::string text = HeaderSafe(utf8);
    if (plainAscii(text)) return text;
    // "=?UTF-8?B?" and "?=" leave 63 characters of base64 in a word of 75: 45 bytes of text.
    constexpr std::size_t bytesPerWord = 45;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size()) {
            // Whole characters only, since each word is decoded by itself: of 23 two-byte letters,
            // 22 fill 44 bytes and the last goes to a second word. A character cut short at the
            // end of the text may carry end past the size; substr then stops at the size and the
            // outer loop ends.
            const std::size_t n = charLength(static_cast<unsigned char>(text[end]));
            if (end + n - at > bytesPerWord) break;
            end += n;
        }
        if (end == at) end = std::min(text.size(), at + charLength(static_cast<unsigned char>(text[at])));
        // The line break and blank fold the header; readers drop them between two encoded words,
        // so the text joins up again.
        out += (out.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + base64(text.substr(at, end - at)) +
               "?=";
        at = end;
    }
    return out;
}

std::string QuotedPrintable(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t lineStart = 0;
    while (lineStart <= utf8.size()) {
        std::size_t nl = utf8.find('\n', lineStart);
        if (nl == std::string_view::npos) nl = utf8.size();
        std::string_view line = utf8.substr(lineStart, nl - lineStart);
        // CR LF and a lone LF both end a line here and both leave as CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string encoded;
        std::size_t width = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto u = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            // A dot opening a line would end the message for some servers; blanks at a line's end
            // are dropped on the way.
            const bool literal = (u >= 33 && u <= 126 && u != '=' && !(u == '.' && width == 0)) ||
                                 ((u == ' ' || u == '\t') && !last);
            std::string piece =
                literal ? std::string(1, char(u)) : std::string{'=', hex[u >> 4], hex[u & 15]};
            // 75 leaves room for the "=" of a soft break within the 76 characters a line may have.
            // The piece is measured whole, so an escape such as "=C5" is never split.
            if (width + piece.size() > 75) {
                encoded += "=\r\n";
                width = 0;
                // This dot was judged literal in the middle of a line, but the break has just put
                // it at the start of one.
                if (piece == ".") piece = "=2E";
            }
            encoded += piece;
            width += piece.size();
        }
        out += encoded + "\r\n";
        if (nl == utf8.size()) break;
        lineStart = nl + 1;
    }
    return out;
}

std::string MailText(const MailMessage& m, Instant date, const std::string& messageId) {
    std::string text;
    text += "Date: " + dateHeader(date) + "\r\n";
    text += "From: " + HeaderSafe(m.from) + "\r\n";
    text += "To: " + addressList(m.to) + "\r\n";
    text += "Subject: " + EncodedHeaderText(m.subject) + "\r\n";
    text += "Message-ID: " + HeaderSafe(messageId) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n";
    // The empty line ends the headers; all that follows is body.
    text += "\r\n";
    text += QuotedPrintable(m.body);
    return text;
}

std::string NewMessageId(std::string_view host) {
    // Three parts keep ids apart: the time, a counter for calls within the same microsecond, and a
    // random number drawn once per process for programs running side by side. The counter is
    // atomic, so threads may call this together.
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t run = [] {
        std::random_device random;
        return (std::uint64_t(random()) << 32) ^ random();
    }();
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The host is cut down to characters that can stand in an id; when none is left, localhost
    // fills the place after the "@".
    std::string safeHost;
    for (const char c : host)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') safeHost += c;
    if (safeHost.empty()) safeHost = "localhost";
    return "<" + std::to_string(now) + "." + std::to_string(++counter) + "." +
           std::to_string(run % 1000000007) + "@" + safeHost + ">";
}
