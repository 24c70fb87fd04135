#pragma once

// One accepted connection as cpp-httplib's server reads requests from it and writes responses:
// reads and writes wait for the socket at most until the request's deadline, and return at once
// once the server stops (a wake-up descriptor that turns readable). A deadline covers all of a
// request, so that a peer that trickles its head a byte at a time is cut off like one that
// sends nothing, and so does a length (cpp-httplib takes any number of header lines).

#include <httplib.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string>

class ConnectionStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // Reads and writes `socket`, which its owner closes; `wake` readable means stop.
    ConnectionStream(int socket, int wake, const sockaddr_storage& peer);
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    // Waits until `until` for a request's first byte: false when none came, the peer closed or
    // the server stops.
    bool WaitForRequest(Clock::time_point until);
    // The request that arrives now must be read by `readUntil` and be at most `readBytes` long
    // (a read beyond fails); its response, once begun, must be written within `writeFor`.
    void BeginRequest(Clock::time_point readUntil, size_t readBytes, Clock::duration writeFor);

    // A read of the request ran out of time or bytes, or the server stops: the request is cut
    // off, and the connection closes after its response.
    bool Cut() const { return cut_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

private:
    // The socket is ready for `events` before `until`, and the server does not stop.
    bool Ready(short events, Clock::time_point until) const;
    ssize_t Fill();

    const int socket_, wake_;
    std::string peerIp_;
    int peerPort_ = 0;
    Clock::time_point readUntil_;
    size_t readLeft_ = 0;
    bool cut_ = false;
    Clock::duration writeFor_{};
    Clock::time_point writeUntil_;
    bool writing_ = false;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0, end_ = 0;  // what the buffer holds, not yet read
};
