#pragma once

// Who may use the live view. The page shows the board's images and changes its acquisition, so
// it is served to this machine only: a peer on the loopback interface, asking for the server by
// a loopback name (a page elsewhere that has rebound its own host name to 127.0.0.1 asks by that
// name), needs nothing more. Any other request must carry the token the view printed when it
// started, which it only makes when it listens on another address.

#include <string>
#include <string_view>

class AccessRule {
public:
    // `token` empty: no request from outside the loopback rules is allowed.
    explicit AccessRule(std::string token = {});

    // `peer` is the remote address as the socket reports it (IPv4 or IPv6 text), `host` the
    // request's Host header, `presented` the token the request carries (empty: none).
    bool Allows(const std::string& peer, const std::string& host,
                const std::string& presented) const;

    const std::string& Token() const { return token_; }

    // 128 bits from the kernel's random source, as 32 hexadecimal digits.
    static std::string NewToken();

private:
    std::string token_;
};

// 127.0.0.0/8, ::1, and IPv4-mapped 127.0.0.0/8 (::ffff:127.0.0.1).
bool IsLoopbackAddress(const std::string& address);
// A Host header that names this machine's loopback: localhost, a loopback address, with or
// without a port.
bool IsLoopbackHost(const std::string& host);
// Equal texts, compared in a time that does not depend on where they first differ.
bool SameToken(std::string_view a, std::string_view b);
