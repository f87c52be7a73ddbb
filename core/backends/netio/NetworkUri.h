// NetworkUri: the parts of a backend URI "scheme://[user@]host[:port][/path]"
// (host a name, an IPv4 address or a bracketed IPv6 literal).
//
// Platform-free. Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace zirovu::net {

struct NetworkUri {
    std::string scheme;
    std::string user;  // before '@', e.g. an SNMP community
    std::string host;
    uint16_t port = 0;  // 0 when the URI gives none
    std::string path;   // from the '/' on, or empty

    // False (with *error) for text that is not such a URI: no "://", an
    // empty host, a port that is not a number from 1 to 65535.
    static bool Parse(const std::string& text, NetworkUri* out, std::string* error);
};

}  // namespace zirovu::net
