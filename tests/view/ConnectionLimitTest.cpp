// Connections counted per peer and in all, and which peer a connection counts against.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ConnectionLimit.h"

namespace {

// A connection's socket, and the far end that sees when it is shut down.
struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() { close(ends[0]), close(ends[1]); }
    int Socket() const { return ends[0]; }
    bool ShutDown() const {
        char byte = 0;
        return recv(ends[1], &byte, 1, MSG_DONTWAIT) == 0;
    }
};

// A peer at its share gives up its connection idle the longest; one whose connections are all
// engaged is refused.
TEST(ConnectionLimitTest, APeersIdleConnectionMakesRoomForItsNext) {
    ConnectionLimit limit(2, 10);
    SocketPair a1, a2, a3, a4, b1;
    const uint64_t first = limit.Admit("a", a1.Socket());
    const uint64_t second = limit.Admit("a", a2.Socket());
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(limit.Admit("b", b1.Socket()), 0u);  // another peer's share is its own
    EXPECT_TRUE(limit.Engage(first));
    limit.Idle(first);  // answered: now idle for less long than the second
    const uint64_t third = limit.Admit("a", a3.Socket());
    EXPECT_NE(third, 0u);
    EXPECT_TRUE(a2.ShutDown());
    EXPECT_FALSE(limit.Engage(second));  // shut down: its request is not served
    EXPECT_FALSE(a1.ShutDown());
    EXPECT_FALSE(b1.ShutDown());

    EXPECT_TRUE(limit.Engage(first));
    EXPECT_TRUE(limit.Engage(third));
    EXPECT_EQ(limit.Admit("a", a4.Socket()), 0u);  // all engaged
    limit.Release(first);
    EXPECT_NE(limit.Admit("a", a4.Socket()), 0u);
    EXPECT_FALSE(a3.ShutDown());
}

// At its total the view gives up the connection idle the longest of any peer.
TEST(ConnectionLimitTest, AtTheTotalAnyPeersIdleConnectionMakesRoom) {
    ConnectionLimit limit(4, 3);
    SocketPair a, b, c, d, e;
    const uint64_t fromA = limit.Admit("a", a.Socket());
    const uint64_t fromB = limit.Admit("b", b.Socket());
    const uint64_t fromC = limit.Admit("c", c.Socket());
    EXPECT_TRUE(limit.Engage(fromA));
    EXPECT_NE(limit.Admit("d", d.Socket()), 0u);
    EXPECT_TRUE(b.ShutDown());
    EXPECT_FALSE(a.ShutDown());
    limit.Release(fromB);  // already counted out: nothing more
    EXPECT_TRUE(limit.Engage(fromC));
    EXPECT_NE(limit.Admit("e", e.Socket()), 0u);
    EXPECT_TRUE(d.ShutDown());
    EXPECT_FALSE(c.ShutDown());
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
