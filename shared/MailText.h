#pragma once

#include "Instant.h"

#include <string>
#include <string_view>
#include <vector>

// One e-mail as RFC 5322 text: UTF-8 throughout, the header values that are not plain ASCII as
// RFC 2047 encoded words, the body as quoted-printable text/plain, CR LF line ends.
struct MailMessage {
    std::string from;
    std::vector<std::string> to;
    std::string subject; // UTF-8
    std::string body;    // UTF-8, lines separated by LF
};

// A value fit for a header: CR, LF and every other control character taken out, so nothing a
// vehicle or a setting holds can add a header line.
std::string HeaderSafe(std::string_view value);
// The value as a header carries it: as it is when plain printable ASCII, else encoded words
// (=?UTF-8?B?...?=) of at most 75 characters, folded onto continuation lines, each holding whole
// characters. Control characters are taken out first.
std::string EncodedHeaderText(std::string_view utf8);
// The body as quoted-printable: lines of at most 76 characters, CR LF ends.
std::string QuotedPrintable(std::string_view utf8);
// The whole message, headers and body, with its date and a Message-ID unique to it.
std::string MailText(const MailMessage& message, Instant date, const std::string& messageId);
// <stamp.counter.random@host>: what tells one message from another, so a copy delivered twice can be
// recognised.
std::string NewMessageId(std::string_view host);
