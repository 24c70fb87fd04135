// Connections counted per peer and in all.
#include "ConnectionLimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

constexpr size_t IPV6_NETWORK_BYTES = 8;  // a /64: the part a site hands to one machine's link

}  // namespace

ConnectionLimit::ConnectionLimit(size_t perPeer, size_t total) : perPeer_(perPeer), total_(total) {}

bool ConnectionLimit::Admit(const std::string& peer) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(peer);
    const size_t held = found == open_.end() ? 0 : found->second;
    if (held >= perPeer_ || all_ >= total_) return false;
    ++open_[peer];
    ++all_;
    return true;
}

void ConnectionLimit::Release(const std::string& peer) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(peer);
    if (found == open_.end()) return;
    if (--found->second == 0) open_.erase(found);
    --all_;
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
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::memset(&v6.s6_addr[IPV6_NETWORK_BYTES], 0, sizeof v6.s6_addr - IPV6_NETWORK_BYTES);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}
