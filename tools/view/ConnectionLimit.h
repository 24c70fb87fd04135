#pragma once

// How many connections the live view holds open, for each peer and in all, and how long it waits
// for their requests. A connection holds a thread until its request has arrived, so a peer that
// opens connections and sends nothing could otherwise take every thread, and each request would
// wait. Counted when a connection is accepted, before it has sent anything.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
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

class ConnectionLimit {
public:
    ConnectionLimit(size_t perPeer, size_t total);

    // Counts a connection from `peer` in; false, counting nothing, when the peer or the view
    // holds its limit already.
    bool Admit(const std::string& peer);
    // Counts a connection Admit let in out again.
    void Release(const std::string& peer);

    size_t PerPeer() const { return perPeer_; }

private:
    const size_t perPeer_, total_;
    std::mutex mutex_;
    std::map<std::string, size_t> open_;  // by peer, only peers with connections open
    size_t all_ = 0;
};

// The peer a connection counts against: the IPv4 address (also when mapped into IPv6), or the
// /64 network of an IPv6 address, of which one machine may use any address.
std::string PeerOf(const sockaddr_storage& address);
