#pragma once

// cpp-httplib's server with connections it accepts itself, so that no peer can hold up the
// others: cpp-httplib's own loop hands every connection to a fixed pool of threads in turn, and
// a few connections that send nothing hold all of them. Here each connection gets a thread of
// its own, within what one peer and all peers may hold open (counted at accept, before the peer
// has sent anything; an idle connection makes room for a new one, ConnectionLimit.h, and one
// without room is answered 503 and closed), and each request must arrive whole within a short
// time. The routes are cpp-httplib's.

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>

#include "ConnectionLimit.h"

class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(ConnectionRules rules = {});
    ~BoundedServer() override;

    // Listens on `address` (a name or an address, IPv4 or IPv6) and `port` (0: a free one);
    // the port, or -1 when it cannot.
    int Bind(const std::string& address, int port);
    // Accepts and serves connections until Stop; false when it could not listen or accept.
    bool Serve();
    // Ends Serve, which closes every connection first; also before Serve began. From any thread.
    void Stop();

    // The check every request passes before it is routed (cpp-httplib's pre-routing handler): a
    // request it leaves unhandled engages its connection until answered.
    void SetGate(HandlerWithResponse gate);

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void Accept(int socket, const sockaddr_storage& peer);
    void Run(int socket, const sockaddr_storage& peer, uint64_t connection);
    void Reap(bool all);

    const ConnectionRules rules_;
    ConnectionLimit limit_;
    HandlerWithResponse gate_;
    int listener_ = -1;
    int wake_ = -1;                      // an eventfd, written once by Stop
    std::list<Connection> connections_;  // Serve's thread only
};
