// Connections counted per peer and in all.
#include "ConnectionLimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Two tables are kept in step under one mutex: the open connections by number, and how many of
// them each peer holds. Admit checks the peer's share, then the total, and shuts down an idle
// connection where one is full. Engage and Idle move a connection out of that choice and back into
// it. A connection shut down to make room leaves both tables at once, so later calls with its
// number change nothing.
constexpr size_t IPV6_NETWORK_BYTES = 8;  // a /64: the part a site hands to one machine's link

}  // namespace

ConnectionLimit::ConnectionLimit(size_t perPeer, size_t total) : perPeer_(perPeer), total_(total) {}

uint64_t ConnectionLimit::Admit(const std::string& peer, int socket) {
    const std::lock_guard lock(mutex_);
    const auto held = held_.find(peer);
    // MakeRoom can erase this peer's entry (with a share of 1 its count falls to 0), so `held`
    // must not be used after this line.
    if (held != held_.end() && held->second >= perPeer_ && !MakeRoom(peer)) return 0;
    if (open_.size() >= total_ && !MakeRoom({})) return 0;
    // Numbers and idle marks come from one counter, so they compare as one order; it starts at 1,
    // which leaves 0 to mean refused.
    const uint64_t connection = next_++;
    open_[connection] = {peer, socket, false, connection};
    ++held_[peer];
    return connection;
}

bool ConnectionLimit::Engage(uint64_t connection) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(connection);
    if (found == open_.end()) return false;
    found->second.engaged = true;
    return true;
}

void ConnectionLimit::Idle(uint64_t connection) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(connection);
    if (found == open_.end()) return;
    found->second.engaged = false;
    found->second.idleSince = next_++;
}

void ConnectionLimit::Release(uint64_t connection) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(connection);
    if (found != open_.end()) Forget(found);
}

bool ConnectionLimit::MakeRoom(const std::string& peer) {
    auto chosen = open_.end();
    for (auto c = open_.begin(); c != open_.end(); ++c) {
        if (c->second.engaged || (!peer.empty() && c->second.peer != peer)) continue;
        if (chosen == open_.end() || c->second.idleSince < chosen->second.idleSince) chosen = c;
    }
    if (chosen == open_.end()) return false;
    // Shut down, not closed: the descriptor stays its owner's, so its number cannot yet pass to
    // another connection.
    shutdown(chosen->second.socket, SHUT_RDWR);
    Forget(chosen);
    return true;
}

void ConnectionLimit::Forget(std::map<uint64_t, Open>::iterator connection) {
    const auto held = held_.find(connection->second.peer);
    if (--held->second == 0) held_.erase(held);
    open_.erase(connection);
}

std::string PeerOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family != AF_INET6) return "?";
    in6_addr v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr v4{};
        // A mapped address carries the IPv4 address in the last 4 of its 16 bytes.
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::memset(&v6.s6_addr[IPV6_NETWORK_BYTES], 0, sizeof v6.s6_addr - IPV6_NETWORK_BYTES);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}
