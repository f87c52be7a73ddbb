#include "core/spooler/SpoolerPorts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zirovu::core::spooler {

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

std::string Trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The host as it goes into a URI: an IPv6 address in brackets.
std::string UriHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A host a URI can carry as it is: no blanks, no characters that end the
// authority or start user information.
bool PlainHost(const std::string& host) {
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '?' || c == '#' ||
            c == '[' || c == ']' || c == '\\')
            return false;
    }
    return true;
}

// A community or LPR queue the URI can carry: printable, nothing that ends
// the part it stands in.
bool PlainPart(const std::string& s, const char* forbidden) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || std::strchr(forbidden, c))
            return false;
    }
    return true;
}

PortPlan Refused(PortKind kind, const std::string& port, const std::string& why) {
    PortPlan plan;
    plan.kind = kind;
    plan.error = "port " + port + " (" + PortKindName(kind) + "): " + why;
    plan.how = plan.error;
    return plan;
}

}  // namespace

const char* PortKindName(PortKind kind) {
    switch (kind) {
        case PortKind::kStandardTcpIp:
            return "Standard TCP/IP";
        case PortKind::kInternet:
            return "Internet (IPP)";
        case PortKind::kBackendUri:
            return "backend URI";
        case PortKind::kUsb:
            return "USB";
        case PortKind::kWsd:
            return "WSD";
        case PortKind::kLocal:
            return "local";
        case PortKind::kConnection:
            return "printer connection";
        case PortKind::kOther:
            return "other";
    }
    return "other";
}

PortKind KindOfPortName(const std::string& port) {
    if (port.size() > 2 && port[0] == '\\' && port[1] == '\\') return PortKind::kConnection;
    if (StartsWithNoCase(port, "http://") || StartsWithNoCase(port, "https://"))
        return PortKind::kInternet;
    if (port.find("://") != std::string::npos) return PortKind::kBackendUri;
    if (StartsWithNoCase(port, "USB") && AllDigits(port, 3, port.size())) return PortKind::kUsb;
    if (StartsWithNoCase(port, "WSD-") || StartsWithNoCase(port, "WSD_")) return PortKind::kWsd;
    // LPT1:, COM3:, FILE:, NUL:, PORTPROMPT:, and file paths ("C:\...", "/tmp/..."
    // as Wine takes them, "\\server\share" is a connection, not a port).
    if (!port.empty() && port.back() == ':') return PortKind::kLocal;
    if (port.size() >= 3 && std::isalpha(static_cast<unsigned char>(port[0])) && port[1] == ':' &&
        (port[2] == '\\' || port[2] == '/'))
        return PortKind::kLocal;
    if (!port.empty() && (port[0] == '/' || port[0] == '|')) return PortKind::kLocal;
    return PortKind::kOther;
}

std::vector<std::string> SplitPortList(const std::string& list) {
    std::vector<std::string> ports;
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        std::string one = Trimmed(list.substr(from, comma - from));
        if (!one.empty()) ports.push_back(one);
        from = comma + 1;
    }
    return ports;
}

PortPlan PlanTcpPort(const std::string& port, const TcpPortSettings& s,
                     const SpoolerDefaults& defaults) {
    const PortKind kind = PortKind::kStandardTcpIp;
    if (!s.problem.empty()) return Refused(kind, port, s.problem);
    const std::string host = !s.hostName.empty() ? s.hostName : s.ipAddress;
    if (host.empty()) return Refused(kind, port, "no host (HostName and IPAddress are empty)");
    if (!PlainHost(host)) return Refused(kind, port, "host \"" + host + "\" is not a host name");
    if (s.portNumber == 0 || s.portNumber > 65535)
        return Refused(
            kind, port,
            "port number " + std::to_string(s.portNumber) + " is not a TCP port (1 to 65535)");
    PortPlan plan;
    plan.kind = kind;
    const std::string authority = UriHost(host) + ":" + std::to_string(s.portNumber);
    PlannedBackend data;
    if (s.protocol == kProtocolRaw) {
        data.settings.uri = "socket://" + authority;
        if (defaults.pjl) data.settings.options["pjl"] = "true";
        plan.how = "Standard TCP/IP: RAW " + data.settings.uri + (defaults.pjl ? " (PJL)" : "");
    } else if (s.protocol == kProtocolLpr) {
        if (s.queue.empty()) return Refused(kind, port, "LPR without a queue name");
        if (!PlainPart(s.queue, "/?#"))
            return Refused(kind, port, "LPR queue \"" + s.queue + "\" is not a queue name");
        data.settings.uri = "lpd://" + authority + "/" + s.queue;
        plan.how = "Standard TCP/IP: LPR " + data.settings.uri;
    } else {
        return Refused(
            kind, port,
            "protocol " + std::to_string(s.protocol) + " is neither RAW (1) nor LPR (2)");
    }
    if (s.snmpEnabled) {
        const std::string community = s.community.empty() ? "public" : s.community;
        if (!PlainPart(community, "@/:?#"))
            return Refused(kind, port, "SNMP community is not one a URI can carry");
        if (s.snmpIndex == 0) return Refused(kind, port, "SNMP device index 0");
        PlannedBackend snmp;
        snmp.settings.uri =
            "snmp://" + community + "@" + UriHost(host) +
            (defaults.snmpPort == 161 ? std::string() : ":" + std::to_string(defaults.snmpPort));
        snmp.settings.options["deviceIndex"] = std::to_string(s.snmpIndex);
        snmp.settings.options["trapPort"] = std::to_string(defaults.snmpTrapPort);
        snmp.settings.options["trapAddress"] = defaults.snmpTrapAddress;
        // SNMP answers for the printer and offers its status channel; the
        // data port carries the data channel.
        data.deviceId = data.status = data.traps = false;
        data.channels = true;
        plan.how += ", SNMP " + snmp.settings.uri + " index " + std::to_string(s.snmpIndex);
        plan.backends.push_back(std::move(data));
        plan.backends.push_back(std::move(snmp));
    } else {
        plan.how += ", SNMP off";
        plan.backends.push_back(std::move(data));
    }
    return plan;
}

PortPlan PlanInternetPort(const std::string& url) {
    const PortKind kind = PortKind::kInternet;
    const bool tls = StartsWithNoCase(url, "https://");
    const size_t rest = tls ? 8 : 7;
    if (!tls && !StartsWithNoCase(url, "http://"))
        return Refused(kind, url, "not an http:// or https:// URL");
    const size_t slash = url.find('/', rest);
    const std::string authority =
        url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    if (authority.empty() || authority[0] == ':')
        return Refused(kind, url, "the URL names no host");
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return Refused(kind, url, "the URL holds blanks or control characters");
    }
    PortPlan plan;
    plan.kind = kind;
    PlannedBackend ipp;
    ipp.settings.uri = std::string(tls ? "ipps://" : "ipp://") + url.substr(rest);
    plan.how = std::string("Internet: ") + (tls ? "IPPS " : "IPP ") + ipp.settings.uri;
    plan.backends.push_back(std::move(ipp));
    return plan;
}

PortPlan PlanPrinterConnection(const std::string& name, const SpoolerDefaults& defaults) {
    const PortKind kind = PortKind::kConnection;
    if (name.size() < 5 || name.compare(0, 2, "\\\\") != 0)
        return Refused(kind, name, "not a \\\\server\\share name");
    const size_t slash = name.find('\\', 2);
    if (slash == std::string::npos || slash == 2 || slash + 1 >= name.size())
        return Refused(kind, name, "not a \\\\server\\share name");
    const std::string server = name.substr(2, slash - 2);
    const std::string share = name.substr(slash + 1);
    if (!PlainHost(server) || server.find(':') != std::string::npos)
        return Refused(kind, name, "server \"" + server + "\" is not a host name");
    std::string encoded;  // blanks, common in share names, as %20
    for (char c : share) {
        if (c == ' ') {
            encoded += "%20";
        } else if (static_cast<unsigned char>(c) < ' ' || c == 0x7F ||
                   std::strchr("/\\?#%", c) != nullptr) {
            return Refused(kind, name, "share \"" + share + "\" cannot be named in a URL");
        } else {
            encoded += c;
        }
    }
    std::string url;
    for (const auto& entry : defaults.printServers) {
        if (entry.first.size() == server.size() &&
            std::equal(server.begin(), server.end(), entry.first.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            url = entry.second;
    }
    if (url.empty()) {
        if (!defaults.anyPrintServer)
            return Refused(kind, name,
                           "print server " + server + " is not one of spooler.printServers");
        url = "ipp://" + server + ":631/printers/{share}";
    }
    const size_t at = url.find("{share}");
    if (at != std::string::npos) url.replace(at, 7, encoded);
    PortPlan plan;
    if (KindOfPortName(url) == PortKind::kInternet) {
        plan = PlanInternetPort(url);
        if (!plan.error.empty()) return Refused(kind, name, plan.error);
    } else {
        PlannedBackend ipp;
        ipp.settings.uri = url;
        plan.backends.push_back(std::move(ipp));
    }
    plan.kind = kind;
    plan.how = "print server " + server + ": IPP " + plan.backends[0].settings.uri;
    return plan;
}

PortPlan PlanUnreachablePort(const std::string& port, PortKind kind) {
    switch (kind) {
        case PortKind::kUsb:
            return Refused(kind, port, "a USB printer is not reachable through the core");
        case PortKind::kWsd:
            return Refused(kind, port, "a WSD printer is not reachable through the core");
        case PortKind::kLocal:
            return Refused(kind, port, "a local port is not reachable through the core");
        default:
            return Refused(kind, port,
                           "neither a Standard TCP/IP port with settings nor an IPP URL");
    }
}

}  // namespace zirovu::core::spooler
