// Reads and writes of one connection, bounded in time.
#include "ConnectionStream.h"

#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Each transfer waits in Ready, which polls the socket together with the wake descriptor, and then
// reads or writes without blocking. BeginRequest sets the limits that the following reads and
// writes share; before its first call the byte allowance is 0 and reads fail. Fill takes what the
// socket has into the buffer and read hands it out, so bytes that arrive beyond one request stay
// there for the next.
void AddressText(const sockaddr_storage& address, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                    service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

}  // namespace

ConnectionStream::ConnectionStream(int socket, int wake, const sockaddr_storage& peer)
    : socket_(socket), wake_(wake) {
    AddressText(peer, peerIp_, peerPort_);
}

bool ConnectionStream::Ready(short events, Clock::time_point until) const {
    for (;;) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as run out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[] = {{socket_, events, 0}, {wake_, POLLIN, 0}};
        // The cap keeps the cast within int; a longer wait goes round the loop again.
        const int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // Looked at before the socket, so that a stop wins even while data is waiting.
        if (fds[1].revents != 0) return false;
        // A hang-up or an error is for the read or write to report.
        if (fds[0].revents != 0) return true;
    }
}

bool ConnectionStream::WaitForRequest(Clock::time_point until) {
    // Bytes already in the buffer no longer make the socket readable, so polling for them could
    // wait in vain.
    if (begin_ < end_) return true;
    if (!Ready(POLLIN, until)) return false;
    char byte = 0;
    // Peeking leaves the byte for Fill; a result of 0 means the peer closed.
    return recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void ConnectionStream::BeginRequest(Clock::time_point readUntil, size_t readBytes,
                                    Clock::duration writeFor) {
    readUntil_ = readUntil;
    readLeft_ = readBytes;
    writeFor_ = writeFor;
    writing_ = false;
}

bool ConnectionStream::is_readable() const {
    return begin_ < end_ || Ready(POLLIN, readUntil_);
}

bool ConnectionStream::is_writable() const {
    return Ready(POLLOUT, writing_ ? writeUntil_ : Clock::now() + writeFor_);
}

// What the socket has, into the empty buffer: its size, 0 when the peer closed, -1 otherwise.
ssize_t ConnectionStream::Fill() {
    for (;;) {
        if (!Ready(POLLIN, readUntil_)) {
            // Stays set for the life of the connection; a peer that closes does not set it.
            cut_ = true;
            return -1;
        }
        const ssize_t got = recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got >= 0) {
            begin_ = 0;
            end_ = static_cast<size_t>(got);
            return got;
        }
        // A socket reported ready may still have nothing to give; the next round waits against the
        // same deadline.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // Checked before the buffer: a request of exactly the allowed length is read whole, and the
    // next read fails even if bytes are buffered.
    if (readLeft_ == 0) {
        cut_ = true;
        return -1;
    }
    if (begin_ == end_) {
        const ssize_t got = Fill();
        if (got <= 0) return got;
    }
    const size_t taken = std::min({size, end_ - begin_, readLeft_});
    std::memcpy(ptr, buffer_.data() + begin_, taken);
    begin_ += taken;
    readLeft_ -= taken;
    return static_cast<ssize_t>(taken);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    // The time starts at the first write, so forming the response does not count, and later writes
    // of the same response share what is left.
    if (!writing_) {
        writing_ = true;
        writeUntil_ = Clock::now() + writeFor_;
    }
    for (;;) {
        if (!Ready(POLLOUT, writeUntil_)) return -1;
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
        // process. Fewer bytes than `size` may be sent; the count returned says how many.
        const ssize_t sent = send(socket_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return sent;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = peerIp_;
    port = peerPort_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        AddressText(local, ip, port);
    }
}
