/*
 * Parses a comma-separated list of networks into rules of family, prefix and bytes, and tests
 * addresses against them. Rules and peers are brought to one form: host bits of a rule are cleared
 * and a mapped IPv4 peer becomes plain IPv4, so a match is a comparison of bytes up to the prefix.
 * The closed flag is kept apart from the rules, because a list of unreadable entries has no rules
 * and must still shut everybody out.
 */
#include "AllowedNetworks.h"

#include "Blanks.h"

#include <asio/ip/address_v6.hpp>

#include <algorithm>
#include <charconv>

namespace {
namespace allowed_networks {

// The address with a mapped IPv4 one taken as the IPv4 address it stands for.
asio::ip::address plain(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

// IPv4 fills the first four bytes and the rest stay zero, so prefix bits count from the first byte
// in both families.
std::array<std::uint8_t, 16> bytesOf(const asio::ip::address& a) {
    std::array<std::uint8_t, 16> out{};
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
    } else {
        out = a.to_v6().to_bytes();
    }
    return out;
}

} // namespace allowed_networks
} // namespace

using namespace allowed_networks;

AllowedNetworks::Read AllowedNetworks::parse(std::string_view text) {
    Read read;
    bool named = false;
    // The last piece sets start to size + 1, which ends the loop; a trailing comma yields one
    // more, empty piece that is skipped.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        // Set before the entry is parsed, so a list made up of typing errors still counts as a
        // list.
        named = true;
        const std::size_t slash = entry.find('/');
        asio::error_code ec;
        asio::ip::address address =
            asio::ip::make_address(std::string(TrimBlanks(entry.substr(0, slash))), ec);
        int prefix = -1;
        if (!ec && slash != std::string_view::npos) {
            const std::string_view digits = TrimBlanks(entry.substr(slash + 1));
            const auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            // The number must use up the whole piece: "24x" stops before the end and is refused.
            if (err != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) prefix = -2;
        }
        if (ec || prefix == -2) {
            read.bad.emplace_back(entry);
            continue;
        }
        // A mapped network written in IPv6 form is the IPv4 network it maps.
        if (address.is_v6() && address.to_v6().is_v4_mapped() && (prefix < 0 || prefix >= 96)) {
            address = plain(address);
            if (prefix >= 0) prefix -= 96;
        }
        const int widest = address.is_v4() ? 32 : 128;
        if (prefix < 0) prefix = widest;
        if (prefix > widest) {
            read.bad.emplace_back(entry);
            continue;
        }
        Rule rule;
        rule.v6 = address.is_v6();
        rule.prefix = prefix;
        rule.bytes = bytesOf(address);
        // Host bits written into a network are no part of it.
        for (int bit = prefix; bit < widest; ++bit)
            rule.bytes[std::size_t(bit / 8)] &= std::uint8_t(~(0x80u >> (bit % 8)));
        read.networks.m_rules.push_back(rule);
    }
    read.networks.m_closed = named;
    return read;
}

bool AllowedNetworks::matches(const Rule& rule, bool v6, const std::array<std::uint8_t, 16>& bytes) {
    if (rule.v6 != v6) return false;
    const int whole = rule.prefix / 8;
    for (int i = 0; i < whole; ++i)
        if (rule.bytes[std::size_t(i)] != bytes[std::size_t(i)]) return false;
    if (const int rest = rule.prefix % 8) {
        // A /20 compares two whole bytes, then the upper four bits of the third with the mask
        // 0xF0.
        const auto mask = std::uint8_t(0xFFu << (8 - rest));
        if ((bytes[std::size_t(whole)] & mask) != rule.bytes[std::size_t(whole)]) return false;
    }
    return true;
}

bool AllowedNetworks::inside(const asio::ip::address& address) const {
    if (m_rules.empty()) return false;
    const asio::ip::address a = plain(address);
    const auto bytes = bytesOf(a);
    return std::any_of(m_rules.begin(), m_rules.end(),
                       [&](const Rule& r) { return matches(r, a.is_v6(), bytes); });
}

bool AllowedNetworks::insideText(std::string_view address) const {
    asio::error_code ec;
    const asio::ip::address a = asio::ip::make_address(std::string(address), ec);
    return !ec && inside(a);
}

std::string AllowedNetworks::text() const {
    std::string out;
    for (const Rule& r : m_rules) {
        asio::ip::address a;
        if (r.v6) {
            a = asio::ip::address_v6(r.bytes);
        } else {
            a = asio::ip::address_v4(
                asio::ip::address_v4::bytes_type{r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3]});
        }
        if (!out.empty()) out += ", ";
        out += a.to_string() + "/" + std::to_string(r.prefix);
    }
    return out;
}
