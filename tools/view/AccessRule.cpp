// The live view's access rule: loopback peers by loopback names, or the token.
#include "AccessRule.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t TOKEN_BYTES = 16;
constexpr uint8_t LOOPBACK_NET = 127;  // 127.0.0.0/8

// The Host header without its port: "[::1]:8080" is "::1", "localhost:8080" is "localhost".
std::string HostName(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    const size_t colon = host.find(':');
    // Exactly one colon separates a port. Two or more mean a bare IPv6 address such as ::1, which
    // is kept whole.
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        return host.substr(0, colon);
    }
    return host;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == LOOPBACK_NET;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address holds its IPv4 octets in bytes 12 to 15. IPv6 sockets that also accept IPv4
    // report such peers in this form.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == LOOPBACK_NET;
}

bool IsLoopbackHost(const std::string& host) {
    std::string name = HostName(host);
    // Host names ignore case. The lambda takes unsigned char because tolower is undefined for
    // negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "localhost." with the root dot is the same name.
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name == "localhost" || IsLoopbackAddress(name);
}

bool SameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Collects the differences of all positions instead of returning at the first; only
        // unequal lengths end early.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

AccessRule::AccessRule(std::string token) : token_(std::move(token)) {}

bool AccessRule::Allows(const std::string& peer, const std::string& host,
                        const std::string& presented) const {
    // Both must hold: a loopback peer asking by another name still needs the token.
    if (IsLoopbackAddress(peer) && IsLoopbackHost(host)) return true;
    // Without the empty check, a request with no token would match a rule that has none.
    return !token_.empty() && SameToken(presented, token_);
}

std::string AccessRule::NewToken() {
    std::array<unsigned char, TOKEN_BYTES> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        // May deliver fewer bytes than asked or be interrupted, so the loop continues from what is
        // filled.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            throw std::runtime_error(
                fmt::format("cannot draw a random token: {}", std::strerror(errno)));
        }
        filled += static_cast<size_t>(got);
    }
    std::string token;
    // Two digits even for small bytes: 5 becomes 05, which keeps the length at 32.
    for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
    return token;
}
