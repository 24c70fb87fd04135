// The live view's connections: accepted, counted, each served on a thread of its own.
#include "BoundedServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "ConnectionStream.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto OUT_OF_DESCRIPTORS_WAIT = 10ms;  // before accepting again when none are left

// The connection the thread serves, for the gate.
thread_local uint64_t served = 0;

// Told to a connection without room, before it is closed; it has sent nothing yet.
constexpr std::string_view BUSY_TEXT = "too many requests at once";
const std::string BUSY =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " +
    std::to_string(BUSY_TEXT.size()) + "\r\nConnection: close\r\n\r\n" + std::string(BUSY_TEXT);

// Gives a bound, listening socket that the caller owns, or -1 with nothing left open.
int ListeningSocket(const addrinfo& a) {
    const int s = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
    if (s < 0) return -1;
    const int yes = 1, no = 0;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Lets an IPv6 wildcard address take IPv4 connections as well.
    if (a.ai_family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (bind(s, a.ai_addr, a.ai_addrlen) == 0 && listen(s, SOMAXCONN) == 0) return s;
    close(s);
    return -1;
}

// Asks the kernel for the port, which differs from the requested one when that was 0.
int BoundPort(int s) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// Readable: the listener has a connection waiting (true), or Stop was called (false).
bool WaitForConnection(int listener, int wake) {
    for (;;) {
        pollfd fds[] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        // Checked before the listener, so a stop wins over waiting connections.
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

}  // namespace

BoundedServer::BoundedServer(ConnectionRules rules)
    : rules_(rules),
      limit_(rules.perPeer, rules.total),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Runs on the connection's thread inside process_request, which is why the thread-local
    // `served` names the right connection. A request the gate answers itself never reaches Engage.
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const HandlerResponse handled =
            gate_ ? gate_(request, response) : HandlerResponse::Unhandled;
        if (handled == HandlerResponse::Unhandled) limit_.Engage(served);
        return handled;
    });
}

// Connection threads read the gate without a lock, so it must be set before Serve starts.
void BoundedServer::SetGate(HandlerWithResponse gate) {
    gate_ = std::move(gate);
}

// The order matters: Stop wakes the threads, Reap joins them, and only then can the descriptors
// they use be closed. Serve must have returned already, since it changes the same connection list
// without a lock.
BoundedServer::~BoundedServer() {
    Stop();
    Reap(true);
    if (listener_ >= 0) close(listener_);
    close(wake_);
}

int BoundedServer::Bind(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    // Tries the resolved addresses in turn and keeps the first that can listen.
    for (const addrinfo* a = found; a != nullptr && listener_ < 0; a = a->ai_next) {
        listener_ = ListeningSocket(*a);
    }
    freeaddrinfo(found);
    return listener_ < 0 ? -1 : BoundPort(listener_);
}

bool BoundedServer::Serve() {
    if (listener_ < 0) return false;
    // Hides the thread-local of the same name. It turns false only when accept fails with an error
    // not handled below.
    bool served = true;
    while (WaitForConnection(listener_, wake_)) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int s = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        // Saved at once, because the calls inside Reap may overwrite errno.
        const int error = errno;
        Reap(false);
        if (s >= 0) {
            Accept(s, peer);
        } else if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The refused connection is still queued, so the listener stays readable and the loop
            // would spin. Waiting on wake_ pauses it while a stop still gets through immediately.
            pollfd stop{wake_, POLLIN, 0};
            poll(&stop, 1, static_cast<int>(OUT_OF_DESCRIPTORS_WAIT.count()));
        } else if (error != EINTR && error != EAGAIN && error != ECONNABORTED && error != EPROTO) {
            served = false;
            break;
        }
    }
    Reap(true);
    return served;
}

// Polling does not use up the eventfd's count, so one write can end the waits of several threads.
void BoundedServer::Stop() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

// Takes over the socket: Run closes it once a thread has started, otherwise it is closed here
// after the busy reply. Admit returns 0 when there is no room.
void BoundedServer::Accept(int s, const sockaddr_storage& peer) {
    const uint64_t connection = limit_.Admit(PeerOf(peer), s);
    if (connection != 0) {
        Connection& c = connections_.emplace_back();
        try {
            // The thread holds a reference to its list entry, so entries must keep their address
            // while others come and go. `done` is set last, so joining a finished entry hardly
            // waits.
            c.thread = std::thread([this, s, peer, connection, &c] {
                Run(s, peer, connection);
                c.done = true;
            });
            return;
        } catch (const std::system_error&) {
            // No thread could be started: the entry and the admitted place are given back, and the
            // peer gets the busy reply.
            connections_.pop_back();
            limit_.Release(connection);
        }
    }
    // Runs on the accepting thread, so it must not block on a slow peer, nor raise SIGPIPE if the
    // peer has gone.
    [[maybe_unused]] const ssize_t sent =
        send(s, BUSY.data(), BUSY.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(s);
}

// Requests one after the other while the connection is kept alive.
void BoundedServer::Run(int s, const sockaddr_storage& peer, uint64_t connection) {
    served = connection;
    const int yes = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    try {
        ConnectionStream stream(s, wake_, peer);
        // The first request's wait and its reading share this one deadline. Later requests are
        // awaited for keepAlive and get a fresh request time once they arrive.
        Clock::time_point until = Clock::now() + rules_.request;
        for (size_t answered = 0; answered < rules_.requests; ++answered) {
            if (!stream.WaitForRequest(until)) break;
            if (answered > 0) until = Clock::now() + rules_.request;
            stream.BeginRequest(until, rules_.requestBytes, rules_.response);
            bool closed = false;
            // Passed on as httplib's close flag, so the final reply can announce the end of the
            // connection.
            const bool last = answered + 1 == rules_.requests;
            const bool kept = process_request(stream, last, closed, nullptr);
            limit_.Idle(connection);
            if (!kept || closed || stream.Cut()) break;
            until = Clock::now() + rules_.keepAlive;
        }
    } catch (const std::exception&) {
        // The connection ends; the others go on.
    }
    // Reached after an exception too. The place is released before the close, since a closed
    // descriptor's number can be given to a new connection at once.
    limit_.Release(connection);
    close(s);
}

// Joins the threads of connections that ended (`all`: of every connection, once Stop woke them).
void BoundedServer::Reap(bool all) {
    for (auto c = connections_.begin(); c != connections_.end();) {
        if (!all && !c->done) {
            ++c;
            continue;
        }
        // Must come before the erase: destroying a thread that is still joinable terminates the
        // program.
        c->thread.join();
        c = connections_.erase(c);
    }
}
