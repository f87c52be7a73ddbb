/*
 * Splits a backend URI by peeling pieces off one remaining string: scheme, then path, then user,
 * and last host and port. The order matters, since each cut removes characters that would confuse
 * the next. The parts gather in a local value that reaches *out only after the checks pass, so a
 * failed parse leaves *out as it was.
 */
#include "core/backends/netio/NetworkUri.h"

namespace zirovu::net {

bool NetworkUri::Parse(const std::string& text, NetworkUri* out, std::string* error) {
    NetworkUri u;
    const size_t sep = text.find("://");
    if (sep == std::string::npos || sep == 0) {
        *error = "not a URI: \"" + text + "\"";
        return false;
    }
    u.scheme = text.substr(0, sep);
    std::string rest = text.substr(sep + 3);
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        u.path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    // The path is already cut off, so an '@' in it is not taken for a user; splitting at the last
    // '@' lets the user part contain one.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        u.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = "unclosed '[' in \"" + text + "\"";
            return false;
        }
        u.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                *error = "bad host in \"" + text + "\"";
                return false;
            }
            portText = after.substr(1);
            // Empty portText means no port was given, so a bare colon gets "x" to make the digit
            // check fail.
            if (portText.empty()) portText = "x";
        }
    } else {
        const size_t colon = rest.find(':');
        u.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) portText = "x";
        }
    }
    if (u.host.empty()) {
        *error = "no host in \"" + text + "\"";
        return false;
    }
    if (!portText.empty()) {
        uint32_t v = 0;
        for (char c : portText) {
            // Testing v before it grows caps it at 655359, so a long run of digits can't wrap
            // round to a valid port.
            if (c < '0' || c > '9' || v > 65535) {
                *error = "bad port in \"" + text + "\"";
                return false;
            }
            v = v * 10 + static_cast<uint32_t>(c - '0');
        }
        if (v == 0 || v > 65535) {
            *error = "bad port in \"" + text + "\"";
            return false;
        }
        u.port = static_cast<uint16_t>(v);
    }
    *out = std::move(u);
    return true;
}

}  // namespace zirovu::net
