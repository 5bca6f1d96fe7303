#pragma once

#include <asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The networks devices may connect from ([Ustawienia] DozwoloneSieci): IPv4 and IPv6 networks in
// CIDR form separated by commas ("10.20.0.0/16, 192.168.1.0/24, 2001:db8::/32"); an address without
// a prefix is a network of that address alone. No rule admits every address. An IPv4 rule matches
// the IPv4-mapped peers of the dual-stack listener (::ffff:a.b.c.d) too.
class AllowedNetworks {
  public:
    struct Read;
    // The rules of the text; the entries that are no network are named in bad. A text that names
    // networks but none that can be read admits no address: a list meant to keep strangers out
    // never lets everybody in for a typing error.
    static Read parse(std::string_view text);

    // No list: every address is admitted.
    bool open() const { return !m_closed; }
    // Whether a connection from the address may be served.
    bool admits(const asio::ip::address& address) const { return open() || inside(address); }
    // Whether the address lies inside a listed network (never when there is no list).
    bool inside(const asio::ip::address& address) const;
    // The same for an address written as text ("127.0.0.2", "::ffff:10.0.0.1"); false for no address.
    bool insideText(std::string_view address) const;
    // The networks in force, as the administrator reads them ("10.20.0.0/16, 2001:db8::/32").
    std::string text() const;
    std::size_t size() const { return m_rules.size(); }

  private:
    struct Rule {
        bool v6 = false;
        std::array<std::uint8_t, 16> bytes{}; // IPv4 in the first four
        int prefix = 0;
    };
    static bool matches(const Rule& rule, bool v6, const std::array<std::uint8_t, 16>& bytes);

    std::vector<Rule> m_rules;
    bool m_closed = false;
};

struct AllowedNetworks::Read {
    AllowedNetworks networks;
    std::vector<std::string> bad; // the entries as written
};
