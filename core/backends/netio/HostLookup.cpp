/*
 * Resolves a host through getaddrinfo, limited to IPv4 and one socket type, copies out the first
 * address and frees the list; on failure *address stays untouched.
 */
#include "core/backends/netio/HostLookup.h"

#include <ws2tcpip.h>

namespace zirovu::net {

bool LookUpIPv4(const std::string& host, int socketType, in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socketType;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace zirovu::net
