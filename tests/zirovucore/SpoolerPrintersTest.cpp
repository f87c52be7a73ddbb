// zirovu-core serving the Windows spooler's printers with an EMPTY printer
// list: spooler printers in the test prefix on Standard TCP/IP ports (the
// port monitor's per-port settings written into the prefix's registry, in
// the layout Windows keeps them: Wine has no such monitor) and on an
// http:// Internet port, reached through zIROVU.dll by the Windows printer
// name (type 1) and by the port name (type 0). The peers are the real
// servers of the CTest fixtures: snmpd and the TCP echo/PJL peers
// ("netpeers"), ippeveprinter ("ipp_peers"), all on 127.0.0.1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "IppPeers.h"
#include "MessageWindow.h"
#include "NetPeers.h"
#include "RegistryFixture.h"
#include "RunningCore.h"
#include "SpoolerPrinter.h"
#include "StandardTcpIpPort.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

using ipp::test::IppPeers;

constexpr uint32_t kRequestTimeoutMs = 4000;
constexpr ULONGLONG kCallBoundMs = kRequestTimeoutMs + 3000;
// The core's default check of its spooler printers (spooler.checkInterval),
// and room for a loaded machine.
constexpr ULONGLONG kRemovalBoundMs = 5000 + 3000;
constexpr unsigned kStreamChannel = 2;
constexpr unsigned kStatusChannel = 3;
constexpr const char* kPortsKey = StandardTcpIpPort::kPortsKey;

using TcpPort = StandardTcpIpPort;

struct Call {
    int rc = 0;
    std::string bytes;
};

Call DeviceId(unsigned long nameType, const std::string& name) {
    Call c;
    unsigned char buffer[1024];
    int len = sizeof buffer;
    c.rc = VQXGetDeviceID(nameType, name.c_str(), buffer, &len);
    if (c.rc == 0) c.bytes.assign(reinterpret_cast<char*>(buffer), static_cast<size_t>(len));
    return c;
}

// The status block's source and state (0 when it is not a status block).
bool StatusOf(int handle, QXSTATUS* header, std::string* message) {
    std::vector<uint8_t> buffer(4096);
    int len = static_cast<int>(buffer.size());
    const int n = VQXGetStatus(handle, buffer.data(), &len);
    if (n < static_cast<int>(sizeof(QXSTATUS))) return false;
    std::memcpy(header, buffer.data(), sizeof(QXSTATUS));
    if (header->version != QXSTATUS_VERSION ||
        header->headerSize + header->messageLength > static_cast<unsigned>(n))
        return false;
    message->assign(reinterpret_cast<char*>(buffer.data()) + header->headerSize,
                    header->messageLength);
    return true;
}

std::vector<unsigned> ChannelNumbers(unsigned long nameType, const std::string& name) {
    QXCHANNELINFO channels[8];
    int len = sizeof channels;
    const int n = VQXGetAvailableChannel(nameType, name.c_str(), channels, &len);
    std::vector<unsigned> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned>(channels[i].chan));
    return out;
}

// Sends the payload on the channel and reads back what the echo peer returns.
std::string EchoThrough(int handle, const std::string& payload) {
    if (VQXSend(handle, reinterpret_cast<const unsigned char*>(payload.data()),
                static_cast<int>(payload.size())) != static_cast<int>(payload.size()))
        return "send failed";
    std::string back;
    while (back.size() < payload.size()) {
        std::vector<unsigned char> buffer(65536);
        int len = static_cast<int>(buffer.size());
        const int n = VQXReceive(handle, buffer.data(), &len, 5000);
        if (n <= 0) return back + " (receive " + std::to_string(n) + ")";
        back.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    }
    return back;
}

// A program's output as lines end in this process's tests.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

class SpoolerPrinters : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_net.Load(&why)) << why;
        ASSERT_TRUE(IppPeers::Available(&why)) << why;
        m_registry.UseShortTimeouts(kRequestTimeoutMs, 1, 10);
        m_trapPort = NetPeers::FreeUdpPort();
    }
    void TearDown() override {
        if (m_initialised) VQXRelease();
        m_core.Stop();
    }

    // No printer entry at all: only where SNMP agents answer and traps go
    // (snmpd is not on UDP 161 here), and PJL status for RAW ports.
    void ServeEmpty(const std::string& extra = "", const std::string& spoolerExtra = "") {
        const std::string json =
            "{ \"graceSeconds\": 30, " + extra + "\"spooler\": { " + spoolerExtra +
            "\"pjl\": true, \"snmpPort\": " + std::to_string(m_net.Port("snmpd")) +
            ", \"snmpTrapPort\": " + std::to_string(m_trapPort) +
            ", \"snmpTrapAddress\": \"127.0.0.1\" }, \"printers\": [] }";
        std::string why;
        ASSERT_TRUE(m_core.Start(json, &why)) << why << "\n" << json;
        ASSERT_EQ(QXER_OK, VQXInitialize());
        m_initialised = true;
    }

    std::string SnmpDeviceId() {
        std::string id;
        m_net.RunTool({"snmpget", "-v2c", "-c", "public", "-Oqv", "-r0", "-t2",
                       "127.0.0.1:" + std::to_string(m_net.Port("snmpd")),
                       "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"},
                      &id);
        while (!id.empty() && (id.back() == '\n' || id.back() == '"')) id.pop_back();
        if (!id.empty() && id[0] == '"') id.erase(0, 1);
        return id;
    }

    NetPeers m_net;
    RegistrySettings m_registry;
    RunningCore m_core;
    uint16_t m_trapPort = 0;
    bool m_initialised = false;
};

TEST_F(SpoolerPrinters, StandardTcpIpAndIppPortsServeByPrinterNameAndPortName) {
    TcpPort snmpPort("IP_SPOOL_SNMP"), pjlPort("IP_SPOOL_PJL");
    ASSERT_TRUE(snmpPort.IsOpen() && pjlPort.IsOpen());
    snmpPort.Raw("127.0.0.1", m_net.Port("tcp_echo"), true);
    pjlPort.Raw("127.0.0.1", m_net.Port("tcp_pjl"), false);
    std::string ippUrl = IppPeers::IppeveUri();
    ippUrl.replace(0, 3, "http");  // the Internet port of that printer
    SpoolerPrinter snmp, pjl, ipp;
    ASSERT_TRUE(snmp.Add("Spool SNMP", "IP_SPOOL_SNMP"));
    ASSERT_TRUE(pjl.Add("Spool PJL", "IP_SPOOL_PJL"));
    ASSERT_TRUE(ipp.Add("Spool IPP", ippUrl));
    ServeEmpty();

    // RAW + SNMP: the device ID and status from snmpd, the data channel
    // through the TCP peer; both names reach the one printer.
    const std::string snmpId = SnmpDeviceId();
    ASSERT_FALSE(snmpId.empty());
    for (const auto& n : {std::make_pair(QXNAME_PRINTER, "Spool SNMP"),
                          std::make_pair(QXNAME_PORT, "IP_SPOOL_SNMP")}) {
        SCOPED_TRACE(n.second);
        const Call id = DeviceId(n.first, n.second);
        ASSERT_EQ(QXER_OK, id.rc);
        EXPECT_EQ(snmpId, id.bytes);
        const auto chans = ChannelNumbers(n.first, n.second);
        ASSERT_GE(chans.size(), 2u);
        EXPECT_EQ(kStreamChannel, chans[0]);
        EXPECT_EQ(kStatusChannel, chans[1]);
        const int status = VQXOpenChannel(n.first, n.second, kStatusChannel);
        ASSERT_GT(status, 0);
        QXSTATUS h{};
        std::string message;
        ASSERT_TRUE(StatusOf(status, &h, &message));
        EXPECT_EQ(static_cast<unsigned>(QXSOURCE_SNMP), h.source);
        EXPECT_EQ(QXER_OK, VQXCloseChannel(status));
    }
    std::string payload = "spooler-" + std::to_string(::GetCurrentProcessId()) + ":";
    for (int i = 0; i < 20000; ++i) payload.push_back(static_cast<char>(i * 13 & 0xFF));
    const int data = VQXOpenChannel(QXNAME_PRINTER, "Spool SNMP", kStreamChannel);
    ASSERT_GT(data, 0);
    EXPECT_TRUE(EchoThrough(data, payload) == payload);

    // A trap from the printer's address reaches a registration of the
    // spooler printer as 102.
    const int trapChannel = VQXOpenChannel(QXNAME_PORT, "IP_SPOOL_SNMP", kStatusChannel);
    ASSERT_GT(trapChannel, 0);
    MessageWindow window;
    QXTRAPPORTSETTINGS settings{};
    ASSERT_EQ(0, VQXSetTrapPort(trapChannel, 102, &settings));
    QXTRAPWINDOWSETTING w{};
    w.enable = 1;
    w.hwnd = window.Get();
    ASSERT_EQ(0, VQXSetOption(trapChannel, QXOPT_TRAP_WINDOW(102), &w));
    ::Sleep(300);  // the trap listener binds
    std::string out;
    ASSERT_EQ(0, m_net.RunTool(
                     {"snmptrap", "-v2c", "-c", "public", "127.0.0.1:" + std::to_string(m_trapPort),
                      "", "1.3.6.1.2.1.43.18.2.0.1", "1.3.6.1.2.1.43.18.1.1.7.1.9", "i", "1104",
                      "1.3.6.1.2.1.43.18.1.1.8.1.9", "s", "Toner low"},
                     &out))
        << out;
    ASSERT_FALSE(window.WaitFor(QXM_TRAP, 1, 5000).empty());
    unsigned char trap[1024];
    int trapLen = sizeof trap;
    EXPECT_GT(VQXGetTrapData(trapChannel, 102, trap, &trapLen), 0);

    // RAW, SNMP off: the data channel and PJL status through the PJL peer.
    const int pjlChannel = VQXOpenChannel(QXNAME_PORT, "IP_SPOOL_PJL", kStreamChannel);
    ASSERT_GT(pjlChannel, 0);
    QXSTATUS h{};
    std::string message;
    ASSERT_TRUE(StatusOf(pjlChannel, &h, &message));
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_PJL), h.source);
    EXPECT_EQ("00 READY", message);
    EXPECT_EQ(pjlChannel > 0, VQXOpenChannel(QXNAME_PRINTER, "Spool PJL", kStreamChannel) > 0);

    // http:// Internet port: IPP, as ipptool reads the printer.
    const std::string ippId = IppPeers::IpptoolValue(IppPeers::IppeveUri(), "printer-device-id");
    ASSERT_FALSE(ippId.empty());
    EXPECT_EQ(ippId, DeviceId(QXNAME_PRINTER, "Spool IPP").bytes);
    EXPECT_EQ(ippId, DeviceId(QXNAME_PORT, ippUrl).bytes);
    ASSERT_TRUE(IppPeers::WaitUntilIdle(IppPeers::IppeveUri()));
    const int ippStatus = VQXOpenChannel(QXNAME_PRINTER, "Spool IPP", kStatusChannel);
    ASSERT_GT(ippStatus, 0);
    ASSERT_TRUE(StatusOf(ippStatus, &h, &message));
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_IPP), h.source);
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), h.state);

    // qxcli printers shows the same, without asking the core.
    std::string listing;
    ASSERT_EQ(0,
              CapturedProcess::Run(ChildProcess::SiblingProgram("qxcli.exe"),
                                   {"printers", "--config", m_core.ConfigPath()}, &listing, 30000))
        << listing;
    listing = WithoutCarriageReturns(listing);
    for (const char* line :
         {"  Spool SNMP\n    port:    IP_SPOOL_SNMP\n    served:  Standard TCP/IP: RAW socket://",
          "  Spool PJL\n    port:    IP_SPOOL_PJL\n    served:  Standard TCP/IP: RAW socket://",
          "  Spool IPP\n    port:    http://"}) {
        EXPECT_NE(std::string::npos, listing.find(line)) << line << "\n" << listing;
    }
    EXPECT_NE(std::string::npos, listing.find("served:  Internet: IPP ipp://")) << listing;
    // The same as one JSON object.
    ASSERT_EQ(0, CapturedProcess::Run(ChildProcess::SiblingProgram("qxcli.exe"),
                                      {"--json", "printers", "--config", m_core.ConfigPath()},
                                      &listing, 30000))
        << listing;
    const nlohmann::json listed = nlohmann::json::parse(listing, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << listing;
    EXPECT_EQ(listed["configuration"], m_core.ConfigPath());
    bool sawSnmp = false;
    for (const auto& p : listed["printers"]) {
        if (p["name"] != "Spool SNMP") continue;
        sawSnmp = true;
        EXPECT_EQ(p["ports"], nlohmann::json::array({"IP_SPOOL_SNMP"}));
        EXPECT_TRUE(p["served"].get<bool>());
        EXPECT_EQ(p["how"].get<std::string>().rfind("Standard TCP/IP: RAW socket://", 0), 0u)
            << p.dump();
    }
    EXPECT_TRUE(sawSnmp) << listing;

    // The status report says how each was found and what serves it.
    const std::string report = RunningCore::Control("status");
    EXPECT_NE(std::string::npos,
              report.find("found by spooler port: Standard TCP/IP: RAW socket://127.0.0.1:" +
                          std::to_string(m_net.Port("tcp_echo")) + " (PJL), SNMP snmp://public@"))
        << report;
    EXPECT_NE(std::string::npos, report.find("found by spooler port: Internet: IPP ipp://"))
        << report;

    // Removed from the spooler: its open channel ends within the bound, and
    // neither of its names is a printer any more.
    snmp.Remove();
    const ULONGLONG removedAt = ::GetTickCount64();
    unsigned char buffer[256];
    int len = sizeof buffer;
    EXPECT_EQ(QXER_NOT_AVAILABLE, VQXReceive(data, buffer, &len, 20000));
    const ULONGLONG took = ::GetTickCount64() - removedAt;
    std::printf("the removed printer's channel ended after %llu ms\n", took);
    EXPECT_LE(took, kRemovalBoundMs);
    EXPECT_LT(VQXSend(data, reinterpret_cast<const unsigned char*>("x"), 1), 0);
    EXPECT_LT(DeviceId(QXNAME_PORT, "IP_SPOOL_SNMP").rc, 0);
    EXPECT_LT(DeviceId(QXNAME_PRINTER, "Spool SNMP").rc, 0);
    // The others are served on.
    EXPECT_EQ(ippId, DeviceId(QXNAME_PRINTER, "Spool IPP").bytes);

    // A port whose settings change (the PJL printer moved to the echo
    // peer's port): its channel ends within the bound, and the next use
    // serves the new settings.
    const std::string before = "socket://127.0.0.1:" + std::to_string(m_net.Port("tcp_pjl"));
    const std::string after = "socket://127.0.0.1:" + std::to_string(m_net.Port("tcp_echo"));
    ASSERT_NE(std::string::npos, RunningCore::Control("status").find(before));
    // A stream of the channel is open at the printer: the PJL peer's reply.
    const std::string ask = "\x1b%-12345X@PJL INFO STATUS\r\n";
    ASSERT_EQ(static_cast<int>(ask.size()),
              VQXSend(pjlChannel, reinterpret_cast<const unsigned char*>(ask.data()),
                      static_cast<int>(ask.size())));
    std::string reply;
    while (reply.find('\f') == std::string::npos) {
        len = sizeof buffer;
        const int n = VQXReceive(pjlChannel, buffer, &len, 5000);
        ASSERT_GT(n, 0) << reply;
        reply.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    pjlPort.Dword("PortNumber", m_net.Port("tcp_echo"));
    const ULONGLONG changedAt = ::GetTickCount64();
    len = sizeof buffer;
    EXPECT_EQ(QXER_NOT_AVAILABLE, VQXReceive(pjlChannel, buffer, &len, 20000));
    EXPECT_LE(::GetTickCount64() - changedAt, kRemovalBoundMs);
    const int moved = VQXOpenChannel(QXNAME_PRINTER, "Spool PJL", kStreamChannel);
    ASSERT_GT(moved, 0);
    EXPECT_TRUE(EchoThrough(moved, payload) == payload);
    const std::string later = RunningCore::Control("status");
    EXPECT_NE(std::string::npos, later.find(after + " (PJL), SNMP off")) << later;
    EXPECT_EQ(std::string::npos, later.find(before)) << later;
}

TEST_F(SpoolerPrinters, AConfigurationEntryOfTheSameNameOrPortWins) {
    TcpPort port("IP_SPOOL_ENTRY");
    ASSERT_TRUE(port.IsOpen());
    port.Raw("127.0.0.1", m_net.Port("tcp_echo"), false);
    SpoolerPrinter byName, byPort;
    ASSERT_TRUE(byName.Add("Spool Entry", "IP_SPOOL_ENTRY"));
    ASSERT_TRUE(byPort.Add("Spool Other Name", "IP_SPOOL_ENTRY_2"));
    const std::string json =
        "{ \"graceSeconds\": 30, \"printers\": [ "
        "{ \"name\": \"Spool Entry\", \"ports\": [\"LPT7:\"], \"provider\": \"ProvEntry\", "
        "\"backends\": [ { \"uri\": \"virtual://entry\", \"deviceId\": \"MFG:VARNO;MDL:Entry;\" } "
        "] }, { \"name\": \"Entry By Port\", \"ports\": [\"IP_SPOOL_ENTRY_2\"], \"provider\": "
        "\"ProvEntry2\", \"backends\": [ { \"uri\": \"virtual://entry2\", \"deviceId\": "
        "\"MFG:VARNO;MDL:Entry2;\" } ] } ] }";
    std::string why;
    ASSERT_TRUE(m_core.Start(json, &why)) << why;
    ASSERT_EQ(QXER_OK, VQXInitialize());
    m_initialised = true;
    EXPECT_EQ("MFG:VARNO;MDL:Entry;", DeviceId(QXNAME_PRINTER, "Spool Entry").bytes);
    EXPECT_EQ("MFG:VARNO;MDL:Entry2;", DeviceId(QXNAME_PRINTER, "Spool Other Name").bytes);
    // The spooler printer's own port, which the entry does not name, is
    // still the entry's printer: nothing is made from the spooler.
    EXPECT_EQ("MFG:VARNO;MDL:Entry;", DeviceId(QXNAME_PORT, "IP_SPOOL_ENTRY").bytes);
    const std::string report = RunningCore::Control("status");
    EXPECT_EQ(std::string::npos, report.find("found by spooler port")) << report;
}

TEST_F(SpoolerPrinters, PortsThatCannotBeServedGiveANegativeResultAndATracedReason) {
    TempDirectory dir;
    const std::string trace = dir.File("core.log");
    ::SetEnvironmentVariableA("QXTRACE_FILE", trace.c_str());
    TcpPort wrongType("IP_BAD_TYPE"), noHost("IP_BAD_HOST"), port0("IP_BAD_PORT"),
        noProtocol("IP_BAD_PROTO");
    wrongType.Raw("127.0.0.1", 9100, false).Text("Protocol", "RAW");
    noHost.Raw("", 9100, false);
    port0.Raw("127.0.0.1", 0, false);
    noProtocol.Raw("127.0.0.1", 9100, false);
    HKEY k = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPortsKey) + "\\IP_BAD_PROTO").c_str(), 0,
                        KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
        ::RegDeleteValueA(k, "Protocol");
        ::RegCloseKey(k);
    }
    struct Case {
        const char* printer;
        const char* port;
        const char* reason;
    };
    const Case cases[] = {
        {"Bad Type", "IP_BAD_TYPE", "registry value Protocol is REG_SZ, not REG_DWORD"},
        {"Bad Host", "IP_BAD_HOST", "no host"},
        {"Bad Port", "IP_BAD_PORT", "port number 0 is not a TCP port"},
        {"Bad Protocol", "IP_BAD_PROTO", "registry value Protocol is missing"},
        {"On USB", "USB001", "(USB): a USB printer is not reachable"},
        {"On WSD", "WSD-1234-5678", "(WSD): a WSD printer is not reachable"},
        {"On No Monitor", "IP_NO_SETTINGS", "(other): neither a Standard TCP/IP port"},
    };
    std::vector<std::unique_ptr<SpoolerPrinter>> printers;
    for (const Case& c : cases) {
        printers.push_back(std::make_unique<SpoolerPrinter>());
        ASSERT_TRUE(printers.back()->Add(c.printer, c.port)) << c.printer;
    }
    ServeEmpty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PRINTER, c.printer).rc);
        EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PORT, c.port).rc);
    }
    m_core.Stop();
    ::SetEnvironmentVariableA("QXTRACE_FILE", nullptr);
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        EXPECT_NE(std::string::npos, text.str().find("spooler printer \"" + std::string(c.printer) +
                                                     "\" is not served: port " + c.port))
            << text.str().substr(0, 4000);
        EXPECT_NE(std::string::npos, text.str().find(c.reason));
    }
    // qxcli printers names each reason too.
    std::string listing;
    ASSERT_EQ(0,
              CapturedProcess::Run(ChildProcess::SiblingProgram("qxcli.exe"),
                                   {"printers", "--config", m_core.ConfigPath()}, &listing, 30000));
    listing = WithoutCarriageReturns(listing);
    for (const Case& c : cases) {
        EXPECT_NE(std::string::npos,
                  listing.find("  " + std::string(c.printer) + "\n    port:    " + c.port +
                               "\n    not served: port " + c.port))
            << c.printer << "\n"
            << listing;
    }
}

// A printer connection "\\server\share" (name type 0) through the print
// server's IPP endpoint: a private CUPS scheduler on 127.0.0.1 whose queue
// is the share, its endpoint set in spooler.printServers.
TEST_F(SpoolerPrinters, APrinterConnectionIsServedThroughItsPrintServersIppEndpoint) {
    const std::string queueUri = IppPeers::CupsdUri();
    const std::string queue = IppPeers::CupsdQueue();
    ASSERT_EQ(0, IppPeers::Cups("cupsenable " + queue));
    const std::string endpoint = queueUri.substr(0, queueUri.rfind('/') + 1) + "{share}";
    ServeEmpty("\"adHocPrinters\": false, ",
               "\"printServers\": { \"127.0.0.1\": \"" + endpoint + "\" }, ");
    const std::string connection = "\\\\127.0.0.1\\" + queue;

    const std::string expectedId = IppPeers::IpptoolValue(queueUri, "printer-device-id");
    const Call id = DeviceId(QXNAME_PORT, connection);
    ASSERT_EQ(QXER_OK, id.rc);
    if (!expectedId.empty()) {
        EXPECT_EQ(expectedId, id.bytes);
    }
    const int handle = VQXOpenChannel(QXNAME_PORT, connection.c_str(), kStatusChannel);
    ASSERT_GT(handle, 0);
    QXSTATUS h{};
    std::string message;
    ASSERT_TRUE(StatusOf(handle, &h, &message));
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_IPP), h.source);
    EXPECT_EQ("idle", IppPeers::IpptoolValue(queueUri, "printer-state"));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), h.state);

    // The queue's state change reaches a trap window as 101.
    MessageWindow window;
    QXTRAPPORTSETTINGS settings{};
    settings.version = QXTRAPPORT_VERSION;
    settings.size = sizeof settings;
    settings.pollInterval = 200;
    ASSERT_EQ(0, VQXSetTrapPort(handle, 101, &settings));
    QXTRAPWINDOWSETTING w{};
    w.enable = 1;
    w.hwnd = window.Get();
    ASSERT_EQ(0, VQXSetOption(handle, QXOPT_TRAP_WINDOW(101), &w));
    ::Sleep(1000);  // the subscription is taken
    window.Take(QXM_TRAP);
    ASSERT_EQ(0, IppPeers::Cups("cupsdisable " + queue));
    const auto posted = window.WaitFor(QXM_TRAP, 1, 5000);
    IppPeers::Cups("cupsenable " + queue);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(101u, posted[0].wParam);
    const std::string report = RunningCore::Control("status");
    EXPECT_NE(std::string::npos,
              report.find("found by print server: print server 127.0.0.1: IPP " + queueUri))
        << report;

    // With ad-hoc printers off, a server that printServers does not name is
    // refused before anything is sent.
    EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PORT, "\\\\printsrv\\queue").rc);
    EXPECT_EQ(std::string::npos, RunningCore::Control("status").find("printsrv"));
}

// An https:// Internet port is IPP over TLS with the certificate checked as
// Windows checks it: the port carries no entry that could trust another
// certificate or turn the checks off, so ippeveprinter's self-signed
// certificate is refused by both names with a negative result, and the
// printer is still reported as served by that ipps:// backend.
TEST_F(SpoolerPrinters, AnHttpsPortIsIppsWithTheCertificateCheckedAsWindowsChecksIt) {
    const std::string plain = IppPeers::IppeveUri();  // ipp://127.0.0.1:<port>/ipp/print
    const std::string url = "https://localhost" + plain.substr(plain.find(':', 6));
    SpoolerPrinter ipps;
    ASSERT_TRUE(ipps.Add("Spool IPPS", url));
    ASSERT_FALSE(IppPeers::IpptoolValue(plain, "printer-device-id").empty());
    TempDirectory dir;
    const std::string trace = dir.File("core.log");
    ::SetEnvironmentVariableA("QXTRACE_FILE", trace.c_str());
    ServeEmpty();
    EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PRINTER, "Spool IPPS").rc);
    EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PORT, url).rc);
    const std::string report = RunningCore::Control("status");
    EXPECT_NE(std::string::npos,
              report.find("found by spooler port: Internet: IPPS ipps://localhost" +
                          plain.substr(plain.find(':', 6))))
        << report;
    m_core.Stop();
    ::SetEnvironmentVariableA("QXTRACE_FILE", nullptr);
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos,
              text.str().find("TLS: the printer's certificate or secure channel was refused"))
        << text.str().substr(0, 4000);
}

}  // namespace
}  // namespace zirovu::test
