// Connections counted per peer and in all, and which peer a connection counts against.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "ConnectionLimit.h"

namespace {

TEST(ConnectionLimitTest, AdmitsUpToEachPeersShareAndTheTotal) {
    ConnectionLimit limit(2, 3);
    EXPECT_TRUE(limit.Admit("a"));
    EXPECT_TRUE(limit.Admit("a"));
    EXPECT_FALSE(limit.Admit("a"));  // its share, with room left in all
    EXPECT_TRUE(limit.Admit("b"));
    EXPECT_FALSE(limit.Admit("c"));  // the total, though c holds nothing
    limit.Release("a");
    EXPECT_TRUE(limit.Admit("c"));
    limit.Release("a");
    limit.Release("a");  // more than it held: nothing to count out
    EXPECT_TRUE(limit.Admit("a"));
    EXPECT_FALSE(limit.Admit("d"));
}

sockaddr_storage Address(const char* text) {
    sockaddr_storage address{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
        v6.sin6_family = AF_INET6;
    }
    return address;
}

TEST(ConnectionLimitTest, CountsAnIpv6NetworkAsOnePeer) {
    const struct {
        const char* address;
        const char* peer;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:192.168.1.7", "192.168.1.7"},  // IPv4 on a dual-stack socket
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(PeerOf(Address(c.address)), c.peer) << c.address;
}

}  // namespace
