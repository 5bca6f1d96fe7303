/*
 * Checks how a comma-separated list of networks is read and which peer addresses it lets in.
 * Entries that cannot be read are reported apart from the networks that can, so an empty list,
 * which admits everybody, stays different from a list with nothing readable, which admits nobody.
 */
#include "AllowedNetworks.h"

#include <gtest/gtest.h>

namespace {
namespace allowed_networks_test {

asio::ip::address at(const char* text) {
    return asio::ip::make_address(text);
}

TEST(AllowedNetworks, PeersInsideTheListedNetworksOnly) {
    struct Case {
        const char* list;
        const char* peer;
        bool admitted;
    };
    const Case cases[] = {
        {"", "203.0.113.9", true}, // no list: as before, every address
        {"  ,  ", "203.0.113.9", true},
        {"10.20.0.0/16", "10.20.255.1", true},
        {"10.20.0.0/16", "10.21.0.1", false},
        {"10.20.0.0/16", "::ffff:10.20.3.4", true}, // the dual-stack listener's form of an IPv4 peer
        {"10.20.0.0/16", "::ffff:10.21.3.4", false},
        {"10.20.0.0/16", "2001:db8::1", false},
        {"192.168.1.7", "192.168.1.7", true}, // an address alone is a network of one
        {"192.168.1.7", "192.168.1.8", false},
        {"192.168.1.7/31", "192.168.1.6", true}, // host bits are no part of the network
        {"10.0.0.0/12", "10.15.255.255", true},
        {"10.0.0.0/12", "10.16.0.0", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::ffff:10.20.0.0/112", "10.20.9.9", true}, // a mapped network written the IPv6 way
        {" 127.0.0.2 / 32 ,10.0.0.0/8", "10.1.2.3", true},
        {" 127.0.0.2 / 32 ,10.0.0.0/8", "127.0.0.2", true},
        {" 127.0.0.2 / 32 ,10.0.0.0/8", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        const AllowedNetworks::Read read = AllowedNetworks::parse(c.list);
        // Blanks and empty entries are skipped, not reported as bad.
        EXPECT_TRUE(read.bad.empty()) << c.list;
        EXPECT_EQ(read.networks.admits(at(c.peer)), c.admitted) << c.list << " / " << c.peer;
    }
}

TEST(AllowedNetworks, EntriesThatAreNoNetworkAreNamedAndNeverOpenTheList) {
    const AllowedNetworks::Read some =
        AllowedNetworks::parse("10.0.0.0/8, 10.0.0.0/33, siec, 2001:db8::/129, 1.2.3.4/x");
    // A prefix longer than the address, over 32 for IPv4 or 128 for IPv6, makes the whole entry
    // bad; it is not cut down to fit.
    EXPECT_EQ(some.bad, (std::vector<std::string>{"10.0.0.0/33", "siec", "2001:db8::/129", "1.2.3.4/x"}));
    EXPECT_EQ(some.networks.text(), "10.0.0.0/8");
    EXPECT_TRUE(some.networks.admits(at("10.9.9.9")));
    EXPECT_FALSE(some.networks.admits(at("192.168.0.1")));

    // Meant to keep strangers out: nothing that can be read lets nobody in, not everybody.
    const AllowedNetworks::Read none = AllowedNetworks::parse("10.0.0/8");
    EXPECT_EQ(none.bad.size(), 1u);
    EXPECT_FALSE(none.networks.open());
    EXPECT_FALSE(none.networks.admits(at("10.0.0.1")));
}

TEST(AllowedNetworks, InsideIsFalseWithoutAListAndTheTextShowsTheNetworksInForce) {
    // This differs from admits, which lets a peer in when there is no list.
    EXPECT_FALSE(AllowedNetworks::parse("").networks.inside(at("127.0.0.1")));
    const AllowedNetworks n = AllowedNetworks::parse("10.1.2.3/8,2001:db8::5/32").networks;
    EXPECT_EQ(n.text(), "10.0.0.0/8, 2001:db8::/32");
    EXPECT_TRUE(n.insideText("10.200.0.1"));
    EXPECT_TRUE(n.insideText("::ffff:10.200.0.1"));
    // A peer text that is no address gives false, not an exception.
    EXPECT_FALSE(n.insideText("?"));
}

} // namespace allowed_networks_test
} // namespace
