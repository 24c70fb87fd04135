#pragma once

// How many connections the live view holds open, for each peer and in all, and how long it waits
// for their requests. A connection holds a thread while it is open, so a peer that opens
// connections and sends nothing could otherwise take every thread, and each request would wait.
// Counted when a connection is accepted, before it has sent anything.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct ConnectionRules {
    size_t perPeer = 16;  // a browser keeps about six connections to a server: room for two
    size_t total = 256;
    // A connection's first request, and any request from its first byte on, must have arrived
    // whole (head and body) within `request`, and be at most `requestBytes` long; between
    // requests a connection stays open for `keepAlive`, for at most `requests` requests; a
    // response must be written within `response`.
    std::chrono::milliseconds request{3000};
    size_t requestBytes = 64 * 1024;
    std::chrono::milliseconds keepAlive{5000};
    size_t requests = 100;
    std::chrono::milliseconds response{20000};
};

// The connections open, by peer. A connection is idle from the moment it is let in or has
// answered a request until a request of its own passes the view's access rule (engaged). Idle
// connections make room: a new connection from a peer that holds its share takes the place of
// the one of that peer idle the longest, and when the view holds its total, of the one idle the
// longest of any peer; it is refused only when those connections are all engaged. A peer that
// only opens connections thus never keeps another connection, its own or another's, out.
class ConnectionLimit {
public:
    ConnectionLimit(size_t perPeer, size_t total);

    // Counts the connection on `socket` from `peer` in, idle: its number, or 0 when there is no
    // room. The connection whose place it takes is shut down (its reads end; its owner closes
    // it) and counted out.
    uint64_t Admit(const std::string& peer, int socket);
    // The connection has a request past the access rule: false when it was shut down already.
    bool Engage(uint64_t connection);
    // It has answered its request and waits for the next.
    void Idle(uint64_t connection);
    // Counts it out; before its socket is closed, so that no other connection's socket is shut
    // down in its place.
    void Release(uint64_t connection);

private:
    struct Open {
        std::string peer;
        int socket = -1;
        bool engaged = false;
        uint64_t idleSince = 0;  // the order connections turned idle in
    };
    // The connection of `peer` (empty: of any) idle the longest, shut down; false when none is.
    bool MakeRoom(const std::string& peer);
    void Forget(std::map<uint64_t, Open>::iterator connection);

    const size_t perPeer_, total_;
    std::mutex mutex_;
    std::map<uint64_t, Open> open_;
    std::map<std::string, size_t> held_;  // by peer, of those open
    uint64_t next_ = 1;
};

// The peer a connection counts against: the IPv4 address (also when mapped into IPv6), or the
// /64 network of an IPv6 address, of which one machine may use any address.
std::string PeerOf(const sockaddr_storage& address);
