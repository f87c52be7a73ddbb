// The plans of spooler ports: which backends a Standard TCP/IP port's
// settings, an Internet port's URL and the other kinds of ports give, and
// the refusals of settings that cannot be served.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/spooler/SpoolerPorts.h"

namespace zirovu::core::spooler {
namespace {

// Gives a RAW port with this host and port. Fields not set here keep the defaults of
// TcpPortSettings, so each case changes only what it is about.
TcpPortSettings Raw(const std::string& host, uint32_t port) {
    TcpPortSettings s;
    s.hostName = host;
    s.protocol = kProtocolRaw;
    s.portNumber = port;
    return s;
}

// "uri[roles]{options}" of each planned backend, so that a case reads as one line.
std::string Shape(const PortPlan& plan) {
    // Backends are joined in the order of the plan, and a plan without backends gives an empty
    // string.
    std::string out;
    for (const auto& b : plan.backends) {
        if (!out.empty()) out += " + ";
        out += b.settings.uri + "[";
        // The role letters have a fixed order, so a backend with every role reads [dsct] and one
        // that only carries channels reads [c].
        if (b.deviceId) out += "d";
        if (b.status) out += "s";
        if (b.channels) out += "c";
        if (b.traps) out += "t";
        out += "]";
        // Options come in the order of their container; the expected strings depend on that order
        // as well as on the values.
        for (const auto& o : b.settings.options) out += " " + o.first + "=" + o.second;
    }
    return out;
}

TEST(SpoolerPorts, StandardTcpIpSettingsGiveTheirBackends) {
    SpoolerDefaults defaults;
    // The trap settings must show up only in the cases with SNMP on; the shapes of the others
    // carry no options at all.
    defaults.snmpTrapPort = 1162;
    defaults.snmpTrapAddress = "127.0.0.1";
    TcpPortSettings snmp = Raw("printer.lan", 9100);
    snmp.snmpEnabled = true;
    // The community becomes the part before the @ of the snmp URI, and the index becomes the
    // deviceIndex option.
    snmp.community = "secret";
    snmp.snmpIndex = 2;
    // With an empty host name the plan falls back to ipAddress.
    TcpPortSettings byAddress = Raw("", 9101);
    byAddress.ipAddress = "10.0.0.5";
    TcpPortSettings lpr = Raw("10.0.0.6", 515);
    lpr.protocol = kProtocolLpr;
    lpr.queue = "lp1";
    // Copied once the queue is set, so the two LPR cases differ only in SNMP. The index is left
    // alone too, which gives deviceIndex=1.
    TcpPortSettings lprSnmp = lpr;
    lprSnmp.snmpEnabled = true;  // no community: Windows' default
    // A bare IPv6 address has to be put in brackets in the URI, as its own colons could not be
    // told from the one before the port.
    TcpPortSettings v6 = Raw("fe80::1", 9100);
    struct Case {
        const char* what;
        TcpPortSettings settings;
        std::string shape;
    };
    // Without SNMP the print backend has all four roles. With SNMP on it keeps only the channels,
    // and device id, status and traps move to a second backend for the same host.
    const std::vector<Case> cases = {
        {"RAW, SNMP off", Raw("printer.lan", 9100), "socket://printer.lan:9100[dsct]"},
        {"RAW + SNMP", snmp,
         "socket://printer.lan:9100[c] + snmp://secret@printer.lan[dsct] deviceIndex=2 "
         "trapAddress=127.0.0.1 trapPort=1162"},
        {"the address when there is no host name", byAddress, "socket://10.0.0.5:9101[dsct]"},
        {"LPR", lpr, "lpd://10.0.0.6:515/lp1[dsct]"},
        {"LPR + SNMP", lprSnmp,
         "lpd://10.0.0.6:515/lp1[c] + snmp://public@10.0.0.6[dsct] deviceIndex=1 "
         "trapAddress=127.0.0.1 trapPort=1162"},
        {"IPv6", v6, "socket://[fe80::1]:9100[dsct]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PortPlan plan = PlanTcpPort("IP_X", c.settings, defaults);
        EXPECT_EQ("", plan.error);
        EXPECT_EQ(PortKind::kStandardTcpIp, plan.kind);
        EXPECT_EQ(c.shape, Shape(plan));
        EXPECT_NE(std::string::npos, plan.how.find("Standard TCP/IP")) << plan.how;
    }
    // The core-wide settings: PJL on the socket, SNMP's own port.
    defaults.pjl = true;
    // Changed only after the loop, because the cases above expect an snmp URI without a port.
    defaults.snmpPort = 1161;
    EXPECT_EQ(
        "socket://h:9100[c] pjl=true + snmp://secret@h:1161[dsct] deviceIndex=2 "
        "trapAddress=127.0.0.1 trapPort=1162",
        Shape(PlanTcpPort(
            "IP_X",
            [&] {
                // Works on a copy, so only the host differs from the earlier SNMP case; community
                // and index must come out as before.
                TcpPortSettings s = snmp;
                s.hostName = "h";
                return s;
            }(),
            defaults)));
}

TEST(SpoolerPorts, MalformedStandardTcpIpSettingsAreRefusedWithTheReason) {
    // Host and port are valid here, so the refusal can only come from the filled problem field,
    // whose text must reappear in the error.
    TcpPortSettings typed = Raw("h", 9100);
    typed.problem = "registry value Protocol is REG_SZ, not REG_DWORD";
    TcpPortSettings noQueue = Raw("h", 515);
    noQueue.protocol = kProtocolLpr;
    // Differs from noQueue only in the queue name. The queue is a path segment of the lpd URI,
    // which a slash would split in two.
    TcpPortSettings badQueue = noQueue;
    badQueue.queue = "a/b";
    TcpPortSettings protocol3 = Raw("h", 9100);
    protocol3.protocol = 3;
    TcpPortSettings badCommunity = Raw("h", 9100);
    badCommunity.snmpEnabled = true;
    // An @ inside the community would clash with the one that separates it from the host in the
    // snmp URI.
    badCommunity.community = "a@b";
    TcpPortSettings index0 = Raw("h", 9100);
    index0.snmpEnabled = true;
    index0.snmpIndex = 0;
    struct Case {
        TcpPortSettings settings;
        const char* reason;
    };
    // Ports 0 and 65536 are the values just outside the valid range 1 to 65535.
    const std::vector<Case> cases = {
        {typed, "Protocol is REG_SZ, not REG_DWORD"},
        {Raw("", 9100), "no host"},
        {Raw("h/x", 9100), "is not a host name"},
        {Raw("bad host", 9100), "is not a host name"},
        {Raw("h", 0), "port number 0 is not a TCP port"},
        {Raw("h", 65536), "port number 65536"},
        {noQueue, "LPR without a queue name"},
        {badQueue, "is not a queue name"},
        {protocol3, "protocol 3 is neither RAW (1) nor LPR (2)"},
        {badCommunity, "SNMP community"},
        {index0, "SNMP device index 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const PortPlan plan = PlanTcpPort("IP_BAD", c.settings, SpoolerDefaults());
        // A refusal leaves no backend behind, not even a print backend when only the SNMP settings
        // are bad.
        EXPECT_TRUE(plan.backends.empty());
        EXPECT_NE(std::string::npos, plan.error.find(c.reason)) << plan.error;
        // Position 0 means the error starts with the port's name and kind; the reason may stand
        // anywhere after it.
        EXPECT_EQ(0u, plan.error.find("port IP_BAD (Standard TCP/IP): ")) << plan.error;
    }
}

TEST(SpoolerPorts, InternetPortsGiveIppAndIpps) {
    struct Case {
        const char* url;
        const char* uri;  // nullptr: refused
    };
    // http turns into ipp and https into ipps, whatever the case of the scheme; host, port and
    // path are carried over, and no port is added when the URL has none. An empty host, with or
    // without a port, and a space in the path are refused.
    const Case cases[] = {
        {"http://127.0.0.1:8631/ipp/print", "ipp://127.0.0.1:8631/ipp/print"},
        {"https://printer/printers/q/.printer", "ipps://printer/printers/q/.printer"},
        {"HTTP://host:631/printers/x", "ipp://host:631/printers/x"},
        {"http://host", "ipp://host"},
        {"http:///ipp/print", nullptr},
        {"http://:631/ipp", nullptr},
        {"http://host/a b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const PortPlan plan = PlanInternetPort(c.url);
        EXPECT_EQ(PortKind::kInternet, plan.kind);
        if (c.uri == nullptr) {
            EXPECT_TRUE(plan.backends.empty());
            EXPECT_NE(std::string::npos, plan.error.find("Internet (IPP)")) << plan.error;
        } else {
            EXPECT_EQ("", plan.error);
            EXPECT_EQ(std::string(c.uri) + "[dsct]", Shape(plan));
        }
    }
}

TEST(SpoolerPorts, PortNamesTellTheirKindAndTheUnservedKindsAreNamedInTheRefusal) {
    struct Case {
        const char* port;
        PortKind kind;
    };
    const Case cases[] = {
        {"IP_10.0.0.5", PortKind::kOther},    {"10.0.0.5_1", PortKind::kOther},
        {"http://h/p", PortKind::kInternet},  {"https://h/p", PortKind::kInternet},
        {"ipp://h/p", PortKind::kBackendUri}, {"socket://h:9100", PortKind::kBackendUri},
        {"USB001", PortKind::kUsb},           {"usb002", PortKind::kUsb},
        {"USBPRINT", PortKind::kOther},       {"WSD-6f1c7a38-1", PortKind::kWsd},
        {"LPT1:", PortKind::kLocal},          {"FILE:", PortKind::kLocal},
        {"C:\\out\\x.prn", PortKind::kLocal}, {"/tmp/out.prn", PortKind::kLocal},
        {"|cat >> /tmp/x", PortKind::kLocal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(c.kind, KindOfPortName(c.port));
    }
    const struct {
        PortKind kind;
        const char* text;
    } refused[] = {
        {PortKind::kUsb, "port USB001 (USB): a USB printer is not reachable"},
        {PortKind::kWsd, "port USB001 (WSD): a WSD printer is not reachable"},
        {PortKind::kLocal, "port USB001 (local): a local port is not reachable"},
        {PortKind::kOther, "port USB001 (other): neither a Standard TCP/IP port"},
    };
    for (const auto& r : refused) {
        // The same name is passed for each kind, which shows that the text follows the given kind
        // and not the name.
        const PortPlan plan = PlanUnreachablePort("USB001", r.kind);
        EXPECT_TRUE(plan.backends.empty());
        EXPECT_EQ(0u, plan.error.find(r.text)) << plan.error;
    }
}

TEST(SpoolerPorts, PrinterConnectionsGoToTheirPrintServersIppEndpoint) {
    SpoolerDefaults defaults;
    // Server names match without regard to case: WinSrv serves \\winsrv, and cups serves \\CUPS.
    // The share name replaces {share}, and an http template ends up as an ipp URI.
    defaults.printServers["WinSrv"] = "http://winsrv/printers/{share}/.printer";
    defaults.printServers["cups"] = "ipp://cups:8631/printers/{share}";
    struct Case {
        const char* name;
        bool anyServer;
        const char* shape;   // nullptr: refused
        const char* reason;  // of a refusal
    };
    // The share is percent-encoded, so "Floor 2" becomes Floor%202, that is %20 followed by the 2.
    // A server not in the list gets ipp on port 631 only when any server is allowed. The last case
    // allows any server so that the refusal comes from the host name and not from the list.
    const Case cases[] = {
        {"\\\\winsrv\\Laser", false, "ipp://winsrv/printers/Laser/.printer[dsct]", ""},
        {"\\\\CUPS\\Floor 2", false, "ipp://cups:8631/printers/Floor%202[dsct]", ""},
        {"\\\\other\\q", true, "ipp://other:631/printers/q[dsct]", ""},
        {"\\\\other\\q", false, nullptr, "print server other is not one of spooler.printServers"},
        {"\\\\cups\\a/b", false, nullptr, "cannot be named in a URL"},
        {"\\\\cups\\", false, nullptr, "not a \\\\server\\share name"},
        {"\\\\a b\\q", true, nullptr, "is not a host name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, since all of them share one defaults object.
        defaults.anyPrintServer = c.anyServer;
        const PortPlan plan = PlanPrinterConnection(c.name, defaults);
        EXPECT_EQ(PortKind::kConnection, plan.kind);
        if (c.shape == nullptr) {
            EXPECT_TRUE(plan.backends.empty());
            EXPECT_NE(std::string::npos, plan.error.find(c.reason)) << plan.error;
        } else {
            EXPECT_EQ("", plan.error);
            EXPECT_EQ(c.shape, Shape(plan));
        }
    }
    EXPECT_EQ(PortKind::kConnection, KindOfPortName("\\\\srv\\q"));
}

TEST(SpoolerPorts, APrintersPortListIsSplitAtCommas) {
    EXPECT_EQ((std::vector<std::string>{"IP_1", "IP_2"}), SplitPortList("IP_1, IP_2"));
    EXPECT_EQ((std::vector<std::string>{"LPT1:"}), SplitPortList("LPT1:"));
    // Empty items are dropped: ",a,," splits into four pieces, of which only "a" is left.
    EXPECT_EQ((std::vector<std::string>{"a"}), SplitPortList(",a,,"));
    EXPECT_TRUE(SplitPortList("").empty());
}

}  // namespace
}  // namespace zirovu::core::spooler
