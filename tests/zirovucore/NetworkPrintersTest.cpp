// zirovu-core end to end with network printers that nobody here wrote: this
// process loads zIROVU.dll and calls it as an application does; the core
// runs with a configuration that points at the real servers of the CTest
// fixtures (ippeveprinter and a private CUPS scheduler, "ipp_peers"; snmpd,
// the net-snmp tool runner and the PJL/echo TCP peers, "netpeers"), all on
// 127.0.0.1. What the library returns is checked against what the servers'
// own tools read (ipptool) or received (the TCP peer's files), and decoded
// with the published formats of zIROVUFormats.h only.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "IppPeers.h"
#include "MessageWindow.h"
#include "NetPeers.h"
#include "RegistryFixture.h"
#include "RunningCore.h"
#include "SpoolerPrinter.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

using ipp::test::IppPeers;

// What the clients wait for an answer (RequestTimeoutLong); the core gives
// its backends this less its margin, so every answer comes within it.
constexpr uint32_t kRequestTimeoutMs = 4000;
// The bound of one call that a printer cannot hold up: the time-out, and
// room for a loaded machine.
constexpr ULONGLONG kCallBoundMs = kRequestTimeoutMs + 3000;
constexpr unsigned kIppStatusChannel = 3;
constexpr unsigned kStreamChannel = 2;

// ---- The published formats, read as an application reads them -----------

struct PublishedStatus {
    QXSTATUS header{};
    std::string message;
    std::string reasons;  // the comma-separated keywords
};

bool ReadStatus(const std::vector<uint8_t>& bytes, PublishedStatus* out) {
    if (bytes.size() < sizeof(QXSTATUS)) return false;
    std::memcpy(&out->header, bytes.data(), sizeof(QXSTATUS));
    const QXSTATUS& h = out->header;
    if (h.version != QXSTATUS_VERSION || h.headerSize < sizeof(QXSTATUS)) return false;
    const size_t texts = static_cast<size_t>(h.headerSize) + h.messageLength + h.reasonsLength;
    if (texts + static_cast<size_t>(h.supplyCount) * sizeof(QXSUPPLY) > bytes.size()) return false;
    const char* at = reinterpret_cast<const char*>(bytes.data()) + h.headerSize;
    out->message.assign(at, h.messageLength);
    out->reasons.assign(at + h.messageLength, h.reasonsLength);
    return true;
}

// The name ipptool prints for a printer-state value.
const char* IppStateName(uint32_t state) {
    switch (state) {
        case QXSTATE_IDLE:
            return "idle";
        case QXSTATE_PROCESSING:
            return "processing";
        case QXSTATE_STOPPED:
            return "stopped";
        default:
            return "?";
    }
}

template <typename Header>
bool ReadTrap(const std::vector<uint8_t>& bytes, Header* header, std::string* text) {
    if (bytes.size() < sizeof(Header)) return false;
    std::memcpy(header, bytes.data(), sizeof(Header));
    if (header->version != QXTRAPDATA_VERSION || header->size < sizeof(Header) ||
        header->size + static_cast<size_t>(header->textLength) > bytes.size())
        return false;
    text->assign(reinterpret_cast<const char*>(bytes.data()) + header->size, header->textLength);
    return true;
}

std::vector<QXTRAPPORTRECORD> TrapPortRecords(int handle) {
    std::vector<uint8_t> buffer(QXTRAPPORT_RECORD_SIZE * 8);
    int len = static_cast<int>(buffer.size());
    const int n = VQXGetTrapPort(handle, buffer.data(), &len);
    std::vector<QXTRAPPORTRECORD> records(n > 0 ? static_cast<size_t>(n) : 0);
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(&records[i], buffer.data() + i * QXTRAPPORT_RECORD_SIZE, sizeof(records[i]));
    return records;
}

uint32_t TrapPortState(int handle, uint32_t trapType) {
    for (const auto& r : TrapPortRecords(handle)) {
        if (r.trapType == trapType) return r.state;
    }
    return 0;
}

// ---- Calls, with what they returned and how long they took ---------------

struct Call {
    int rc = 0;
    std::string bytes;
    ULONGLONG ms = 0;
};

Call DeviceId(unsigned long nameType, const std::string& name) {
    Call c;
    unsigned char buffer[1024];
    int len = sizeof buffer;
    const ULONGLONG start = ::GetTickCount64();
    c.rc = VQXGetDeviceID(nameType, name.c_str(), buffer, &len);
    c.ms = ::GetTickCount64() - start;
    if (c.rc == 0) c.bytes.assign(reinterpret_cast<char*>(buffer), static_cast<size_t>(len));
    return c;
}

Call Status(int handle) {
    Call c;
    std::vector<uint8_t> buffer(4096);
    int len = static_cast<int>(buffer.size());
    const ULONGLONG start = ::GetTickCount64();
    c.rc = VQXGetStatus(handle, buffer.data(), &len);
    c.ms = ::GetTickCount64() - start;
    if (c.rc > 0) c.bytes.assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(c.rc));
    return c;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Every trap of the type queued on the channel, oldest first.
std::vector<std::vector<uint8_t>> TakeTraps(int handle, int trapType) {
    std::vector<std::vector<uint8_t>> traps;
    for (;;) {
        std::vector<uint8_t> buffer(2048);
        int len = static_cast<int>(buffer.size());
        const int n = VQXGetTrapData(handle, trapType, buffer.data(), &len);
        if (n < 0) return traps;
        buffer.resize(static_cast<size_t>(n));
        traps.push_back(std::move(buffer));
    }
}

// Registers the trap type on the channel with a poll interval and the
// window; true iff both calls succeeded.
bool RegisterTrapWindow(int handle, int trapType, uint32_t pollMs, HWND window) {
    QXTRAPPORTSETTINGS settings{};
    settings.version = QXTRAPPORT_VERSION;
    settings.size = sizeof settings;
    settings.pollInterval = pollMs;
    std::strcpy(settings.label, "end-to-end");
    if (VQXSetTrapPort(handle, trapType, &settings) != 0) return false;
    QXTRAPWINDOWSETTING w{};
    w.enable = 1;
    w.hwnd = window;
    return VQXSetOption(handle, QXOPT_TRAP_WINDOW(trapType), &w) == 0;
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// One printer entry of the core's configuration.
std::string Printer(const std::string& name, const std::string& port, const std::string& provider,
                    const std::string& backends) {
    return "{ \"name\": " + Quoted(name) + ", \"ports\": [" + Quoted(port) +
           "], \"provider\": " + Quoted(provider) + ", \"backends\": [ " + backends + " ] }";
}

class NetworkPrinters : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_net.Load(&why)) << why;
        ASSERT_TRUE(IppPeers::Available(&why)) << why;
        m_registry.UseShortTimeouts(kRequestTimeoutMs, 1, 10);
    }

    void TearDown() override {
        if (m_initialised) VQXRelease();
        m_core.Stop();
    }

    // Serves these printer entries (and other top-level members) and
    // connects the library.
    void Serve(const std::vector<std::string>& printers, const std::string& extra = "") {
        std::string list;
        for (const auto& p : printers) list += (list.empty() ? "\n  " : ",\n  ") + p;
        const std::string json =
            "{ \"graceSeconds\": 30, " + extra + " \"printers\": [" + list + " ] }";
        std::string why;
        ASSERT_TRUE(m_core.Start(json, &why)) << why << "\n" << json;
        ASSERT_EQ(QXER_OK, VQXInitialize());
        m_initialised = true;
    }

    std::string At(const std::string& peer) const {
        return "127.0.0.1:" + std::to_string(m_net.Port(peer));
    }

    NetPeers m_net;
    RegistrySettings m_registry;  // restored after the core has ended
    RunningCore m_core;
    bool m_initialised = false;
};

// ---- IPP: device ID and status as ipptool reads them ---------------------

TEST_F(NetworkPrinters, IppDeviceIdAndStatusAreWhatIpptoolReads) {
    const std::string uri = IppPeers::IppeveUri();
    Serve({Printer("Lab IPP", "IP_LAB_IPP", "ProvIpp", "{ \"uri\": " + Quoted(uri) + " }")});

    const std::string expected = IppPeers::IpptoolValue(uri, "printer-device-id");
    ASSERT_EQ(0u, expected.find("MFG:Acme;MDL:Laser 9;")) << expected;
    Call id = DeviceId(QXNAME_PORT, "IP_LAB_IPP");
    ASSERT_EQ(QXER_OK, id.rc);
    EXPECT_EQ(expected, id.bytes);
    // The entry's Windows printer name, once the spooler knows it, reaches
    // the same printer.
    SpoolerPrinter spooler;
    ASSERT_TRUE(spooler.Add("Lab IPP", "IP_LAB_IPP"));
    EXPECT_EQ(expected, DeviceId(QXNAME_PRINTER, "Lab IPP").bytes);

    QXCHANNELINFO channels[8];
    int len = sizeof channels;
    ASSERT_EQ(1, VQXGetAvailableChannel(QXNAME_PORT, "IP_LAB_IPP", channels, &len));
    EXPECT_EQ(kIppStatusChannel, channels[0].chan);
    EXPECT_EQ(QXCHANNEL_MODE_STATUS, channels[0].mode);

    ASSERT_TRUE(IppPeers::WaitUntilIdle(uri));
    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_LAB_IPP", kIppStatusChannel);
    ASSERT_GT(handle, 0);
    const std::string state = IppPeers::IpptoolValue(uri, "printer-state");
    const std::string reasons = IppPeers::IpptoolValue(uri, "printer-state-reasons");
    const std::string message = IppPeers::IpptoolValue(uri, "printer-state-message");
    ASSERT_FALSE(state.empty());
    Call status = Status(handle);
    ASSERT_GT(status.rc, 0);
    PublishedStatus s;
    ASSERT_TRUE(ReadStatus(Bytes(status.bytes), &s));
    EXPECT_EQ(state, IppStateName(s.header.state));
    EXPECT_EQ(reasons == "none" ? "" : reasons, s.reasons);
    EXPECT_EQ(message, s.message);
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_IPP), s.header.source);
    // A channel the printer lacks.
    EXPECT_EQ(QXER_NOT_AVAILABLE, VQXOpenChannel(QXNAME_PORT, "IP_LAB_IPP", kStreamChannel));
    EXPECT_EQ(QXER_OK, VQXCloseChannel(handle));
}

// ---- Traps: a CUPS queue disabled, an SNMP trap sent ---------------------

class CupsQueue : public NetworkPrinters {
  protected:
    void TearDown() override {
        // The queue as the fixture made it, for the tests that come after.
        std::string why;
        if (IppPeers::Available(&why)) IppPeers::Cups("cupsenable " + IppPeers::CupsdQueue());
        NetworkPrinters::TearDown();
    }
};

TEST_F(CupsQueue, TrapWindowHearsCupsdisableWithinTwoSecondsAndGetTrapDataGivesTheChange) {
    ASSERT_EQ(0, IppPeers::Cups("cupsenable " + IppPeers::CupsdQueue()));
    Serve({Printer("Queue", "IP_CUPS_QUEUE", "ProvCups",
                   "{ \"uri\": " + Quoted(IppPeers::CupsdUri()) + " }")});
    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_CUPS_QUEUE", kIppStatusChannel);
    ASSERT_GT(handle, 0);
    MessageWindow window;
    ASSERT_NE(nullptr, window.Get());
    ASSERT_TRUE(RegisterTrapWindow(handle, 101, 200, window.Get()));
    // The scheduler takes a subscription: the core is told, not polling.
    ASSERT_TRUE(
        WaitUntil([&] { return TrapPortState(handle, 101) == QXTRAPPORT_STATE_ACTIVE; }, 5000))
        << "trap port state " << TrapPortState(handle, 101);
    EXPECT_TRUE(window.Take(QXM_TRAP).empty()) << "a trap before anything changed";

    const ULONGLONG before = ::GetTickCount64();
    ASSERT_EQ(0, IppPeers::Cups("cupsdisable " + IppPeers::CupsdQueue()));
    const ULONGLONG disabled = ::GetTickCount64();
    const auto posted = window.WaitFor(QXM_TRAP, 1, 2000);
    const ULONGLONG heard = ::GetTickCount64();
    ASSERT_FALSE(posted.empty()) << "no QXM_TRAP within 2 s of cupsdisable (which took "
                                 << disabled - before << " ms)";
    std::printf("QXM_TRAP %llu ms after cupsdisable returned (%llu ms after it began)\n",
                heard - disabled, heard - before);
    EXPECT_EQ(101u, posted[0].wParam);
    EXPECT_EQ(static_cast<LPARAM>(handle), posted[0].lParam);

    const auto traps = TakeTraps(handle, 101);
    ASSERT_FALSE(traps.empty());
    QXTRAPSTATE t{};
    std::string text;
    ASSERT_TRUE(ReadTrap(traps[0], &t, &text));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), t.previousState);
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_STOPPED), t.state);
    EXPECT_NE(0u, t.reasons & QXREASON_PAUSED) << std::hex << t.reasons;
    EXPECT_NE(0u, t.added & QXREASON_PAUSED) << std::hex << t.added;
    // The status says the same as ipptool.
    EXPECT_EQ("stopped", IppPeers::IpptoolValue(IppPeers::CupsdUri(), "printer-state"));
    PublishedStatus s;
    ASSERT_TRUE(ReadStatus(Bytes(Status(handle).bytes), &s));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_STOPPED), s.header.state);
    EXPECT_NE(0u, s.header.reasons & QXREASON_PAUSED);

    // And back.
    ASSERT_EQ(0, IppPeers::Cups("cupsenable " + IppPeers::CupsdQueue()));
    ASSERT_FALSE(window.WaitFor(QXM_TRAP, 1, 2000).empty());
    const auto again = TakeTraps(handle, 101);
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(ReadTrap(again.back(), &t, &text));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_STOPPED), t.previousState);
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), t.state);
}

TEST_F(NetworkPrinters, SnmptrapSentToTheCoresTrapPortReachesGetTrapDataAs102) {
    const uint16_t trapPort = NetPeers::FreeUdpPort();
    Serve({Printer("Lab SNMP", "IP_LAB_SNMP", "ProvSnmp",
                   "{ \"uri\": \"snmp://public@" + At("snmpd") + "\", \"trapPort\": " +
                       std::to_string(trapPort) + ", \"trapAddress\": \"127.0.0.1\" }")});
    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_LAB_SNMP", 3);
    ASSERT_GT(handle, 0);
    MessageWindow window;
    ASSERT_TRUE(RegisterTrapWindow(handle, 102, 0, window.Get()));
    ASSERT_TRUE(
        WaitUntil([&] { return TrapPortState(handle, 102) == QXTRAPPORT_STATE_LISTENING; }, 5000))
        << "trap port state " << TrapPortState(handle, 102);

    const std::string target = "127.0.0.1:" + std::to_string(trapPort);
    struct Case {
        const char* what;
        std::vector<std::string> command;
        int code;  // prtAlertCode in the trap's variables
        const char* text;
    };
    const Case cases[] = {
        {"v2c notification",
         {"snmptrap", "-v2c", "-c", "public", target, "", "1.3.6.1.2.1.43.18.2.0.1",
          "1.3.6.1.2.1.43.18.1.1.2.1.9", "i", "4", "1.3.6.1.2.1.43.18.1.1.7.1.9", "i", "1104",
          "1.3.6.1.2.1.43.18.1.1.8.1.9", "s", "Toner low"},
         1104,
         "Toner low"},
        {"v1 trap",
         {"snmptrap", "-v1", "-c", "public", target, "1.3.6.1.2.1.43", "127.0.0.1", "6", "1", "500",
          "1.3.6.1.2.1.43.18.1.1.2.1.4", "i", "3", "1.3.6.1.2.1.43.18.1.1.7.1.4", "i", "8",
          "1.3.6.1.2.1.43.18.1.1.8.1.4", "s", "Jam at the fuser"},
         8,
         "Jam at the fuser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        ASSERT_EQ(0, m_net.RunTool(c.command, &out)) << out;
        const auto posted = window.WaitFor(QXM_TRAP, 1, 5000);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(102u, posted[0].wParam);
        const auto traps = TakeTraps(handle, 102);
        ASSERT_EQ(1u, traps.size());
        QXTRAPALERT a{};
        std::string text;
        ASSERT_TRUE(ReadTrap(traps[0], &a, &text));
        EXPECT_EQ(static_cast<unsigned>(QXSOURCE_SNMP), a.source);
        EXPECT_EQ(c.code, a.code);
        EXPECT_NE(std::string::npos, text.find(c.text)) << text;
    }
}

// ---- Raw socket: both directions byte-exact ------------------------------

TEST_F(NetworkPrinters, RawSocketSendArrivesByteExactAndTheReplyComesBackThroughReceive) {
    Serve({Printer("Echo Port", "IP_ECHO", "ProvSocket",
                   "{ \"uri\": \"socket://" + At("tcp_echo") + "\" }"),
           Printer("PJL Port", "IP_PJL", "ProvPjl",
                   "{ \"uri\": \"socket://" + At("tcp_pjl") + "\", \"pjl\": true }")});
    // Every byte value, a marker that tells this test's connection apart
    // from other tests' on the same peer, and more than one read's worth.
    std::string marker = "e2e-" + std::to_string(::GetCurrentProcessId()) + "-" +
                         std::to_string(::GetTickCount64()) + ":";
    std::string payload = marker;
    for (int i = 0; i < 40000; ++i) payload.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));

    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_ECHO", kStreamChannel);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(static_cast<int>(payload.size()),
              VQXSend(handle, reinterpret_cast<const unsigned char*>(payload.data()),
                      static_cast<int>(payload.size())));
    std::string back;
    while (back.size() < payload.size()) {
        std::vector<unsigned char> buffer(65536);
        int len = static_cast<int>(buffer.size());
        const int n = VQXReceive(handle, buffer.data(), &len, 5000);
        ASSERT_GT(n, 0) << "after " << back.size() << " bytes";
        back.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    }
    EXPECT_TRUE(back == payload) << back.size() << " bytes came back";

    // What the peer received, from its own file.
    std::string received;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& name : m_net.FilesStartingWith("echo-")) {
                std::string bytes;
                if (m_net.ReadFile(name, &bytes) && bytes.compare(0, marker.size(), marker) == 0 &&
                    bytes.size() >= payload.size()) {
                    received = bytes;
                    return true;
                }
            }
            return false;
        },
        5000));
    EXPECT_TRUE(received == payload) << received.size() << " bytes received";
    EXPECT_EQ(QXER_OK, VQXCloseChannel(handle));

    // A PJL printer's reply to its command, and its status through PJL.
    const int pjl = VQXOpenChannel(QXNAME_PORT, "IP_PJL", kStreamChannel);
    ASSERT_GT(pjl, 0);
    const std::string ask = "\x1b%-12345X@PJL INFO STATUS\r\n";
    ASSERT_EQ(static_cast<int>(ask.size()),
              VQXSend(pjl, reinterpret_cast<const unsigned char*>(ask.data()),
                      static_cast<int>(ask.size())));
    std::string reply;
    while (reply.find('\f') == std::string::npos) {
        unsigned char buffer[4096];
        int len = sizeof buffer;
        const int n = VQXReceive(pjl, buffer, &len, 5000);
        ASSERT_GT(n, 0) << reply;
        reply.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_NE(std::string::npos, reply.find("@PJL INFO STATUS\r\nCODE=10001\r\n")) << reply;
    PublishedStatus s;
    ASSERT_TRUE(ReadStatus(Bytes(Status(pjl).bytes), &s));
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_PJL), s.header.source);
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), s.header.state);
    EXPECT_EQ("00 READY", s.message);
}

// ---- One entry, three backends ------------------------------------------

TEST_F(NetworkPrinters, AnEntryOfIppSnmpAndPjlSocketRoutesEachCallToItsBackend) {
    const std::string uri = IppPeers::IppeveUri();
    const uint16_t trapPort = NetPeers::FreeUdpPort();
    // As a printer that speaks IPP, SNMP and port 9100 at once is configured.
    Serve({Printer(
        "Floor Laser", "IP_FLOOR", "ProvFloor",
        "{ \"uri\": " + Quoted(uri) +
            ", \"for\": [\"deviceId\", \"status\", \"channels\", \"traps\"] },"
            " { \"uri\": \"snmp://public@" +
            At("snmpd") + "\", \"for\": [\"traps\"], \"trapPort\": " + std::to_string(trapPort) +
            ", \"trapAddress\": \"127.0.0.1\" },"
            " { \"uri\": \"socket://" +
            At("tcp_pjl") + "\", \"for\": [\"channels\", \"status\"], \"pjl\": true }")});

    EXPECT_EQ(IppPeers::IpptoolValue(uri, "printer-device-id"),
              DeviceId(QXNAME_PORT, "IP_FLOOR").bytes);
    QXCHANNELINFO channels[8];
    int len = sizeof channels;
    ASSERT_EQ(2, VQXGetAvailableChannel(QXNAME_PORT, "IP_FLOOR", channels, &len));
    EXPECT_EQ(kIppStatusChannel, channels[0].chan);
    EXPECT_EQ(QXCHANNEL_MODE_STATUS, channels[0].mode);
    EXPECT_EQ(kStreamChannel, channels[1].chan);
    EXPECT_EQ(QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_RECEIVE | QXCHANNEL_MODE_STATUS,
              channels[1].mode);

    // Channel 3: the IPP status; channel 2: the socket's stream and PJL status.
    const int ipp = VQXOpenChannel(QXNAME_PORT, "IP_FLOOR", kIppStatusChannel);
    const int stream = VQXOpenChannel(QXNAME_PORT, "IP_FLOOR", kStreamChannel);
    ASSERT_GT(ipp, 0);
    ASSERT_GT(stream, 0);
    PublishedStatus s;
    ASSERT_TRUE(ReadStatus(Bytes(Status(ipp).bytes), &s));
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_IPP), s.header.source);
    const Call pjlStatus = Status(stream);
    ASSERT_TRUE(ReadStatus(Bytes(pjlStatus.bytes), &s))
        << "VQXGetStatus " << pjlStatus.rc << " after " << pjlStatus.ms << " ms";
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_PJL), s.header.source);
    const std::string ask = "@PJL INFO STATUS\r\n";
    ASSERT_EQ(static_cast<int>(ask.size()),
              VQXSend(stream, reinterpret_cast<const unsigned char*>(ask.data()),
                      static_cast<int>(ask.size())));
    unsigned char reply[4096];
    len = sizeof reply;
    ASSERT_GT(VQXReceive(stream, reply, &len, 5000), 0);

    // Traps: SNMP's listener serves the entry's 102 (the core reports the
    // port once the listener has it).
    MessageWindow window;
    ASSERT_TRUE(RegisterTrapWindow(ipp, 102, 0, window.Get()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return RunningCore::Control("status").find(
                       "traps on port " + std::to_string(trapPort)) != std::string::npos;
        },
        5000))
        << RunningCore::Control("status");
    std::string out;
    ASSERT_EQ(0,
              m_net.RunTool(
                  {"snmptrap", "-v2c", "-c", "public", "127.0.0.1:" + std::to_string(trapPort), "",
                   "1.3.6.1.2.1.43.18.2.0.1", "1.3.6.1.2.1.43.18.1.1.8.1.2", "s", "Cover open"},
                  &out))
        << out;
    ASSERT_FALSE(window.WaitFor(QXM_TRAP, 1, 5000).empty());
    const auto traps = TakeTraps(ipp, 102);
    ASSERT_EQ(1u, traps.size());
    QXTRAPALERT a{};
    std::string text;
    ASSERT_TRUE(ReadTrap(traps[0], &a, &text));
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_SNMP), a.source);
    EXPECT_NE(std::string::npos, text.find("Cover open")) << text;
}

// ---- Faults: dead printers beside healthy ones ---------------------------

TEST_F(NetworkPrinters, DeadPrintersGiveNegativeResultsInTimeWhileHealthyOnesKeepAnswering) {
    const std::string ippeve = IppPeers::IppeveUri();
    Serve({
        Printer("Healthy IPP", "IP_OK_IPP", "ProvOkIpp", "{ \"uri\": " + Quoted(ippeve) + " }"),
        Printer("Healthy SNMP", "IP_OK_SNMP", "ProvOkSnmp",
                "{ \"uri\": \"snmp://public@" + At("snmpd") + "\" }"),
        Printer("Refusing IPP", "IP_REFUSED_IPP", "ProvDead1",
                "{ \"uri\": \"ipp://" + At("tcp_refused") + "/ipp/print\" }"),
        Printer("Silent IPP", "IP_SILENT_IPP", "ProvDead2",
                "{ \"uri\": \"ipp://" + At("tcp_silent") + "/ipp/print\" }"),
        Printer("Silent SNMP", "IP_SILENT_SNMP", "ProvDead3",
                "{ \"uri\": \"snmp://public@" + At("snmp_silent") + "\", \"retries\": 0 }"),
        Printer("Refusing Socket", "IP_REFUSED_SOCKET", "ProvDead4",
                "{ \"uri\": \"socket://" + At("tcp_refused") + "\" }"),
    });
    const std::string ippId = IppPeers::IpptoolValue(ippeve, "printer-device-id");
    std::string snmpId;
    ASSERT_EQ(0, m_net.RunTool({"snmpget", "-v2c", "-c", "public", "-Oqv", "-r0", "-t2",
                                At("snmpd"), "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"},
                               &snmpId));
    while (!snmpId.empty() && (snmpId.back() == '\n' || snmpId.back() == '"')) snmpId.pop_back();
    if (!snmpId.empty() && snmpId[0] == '"') snmpId.erase(0, 1);
    ASSERT_FALSE(ippId.empty());
    ASSERT_FALSE(snmpId.empty());

    // Each dead printer asked over and over from threads of its own, so
    // that requests to them are always pending while the healthy ones are
    // asked.
    struct Dead {
        const char* port;
        std::atomic<int> calls{0}, negative{0};
        std::atomic<ULONGLONG> longestMs{0};
    };
    Dead dead[] = {{"IP_REFUSED_IPP"},
                   {"IP_SILENT_IPP"},
                   {"IP_SILENT_IPP"},
                   {"IP_SILENT_SNMP"},
                   {"IP_SILENT_SNMP"}};
    struct Askers {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        // Also when an assertion leaves the test early.
        void Join() {
            stop = true;
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
        ~Askers() { Join(); }
    } askers;
    for (Dead& d : dead) {
        askers.threads.emplace_back([&d, &stop = askers.stop] {
            while (!stop) {
                const Call c = DeviceId(QXNAME_PORT, d.port);
                ++d.calls;
                if (c.rc < 0) ++d.negative;
                if (c.ms > d.longestMs) d.longestMs = c.ms;
            }
        });
    }
    // A send on the refusing raw port fails, on a handle of its own.
    const int refused = VQXOpenChannel(QXNAME_PORT, "IP_REFUSED_SOCKET", kStreamChannel);
    EXPECT_GT(refused, 0);

    // As long as a silent printer's request takes, so that some are always
    // pending meanwhile.
    const ULONGLONG end = ::GetTickCount64() + kRequestTimeoutMs;
    int healthy = 0;
    ULONGLONG longestHealthy = 0;
    while (::GetTickCount64() < end) {
        const Call ipp = DeviceId(QXNAME_PORT, "IP_OK_IPP");
        const Call snmp = DeviceId(QXNAME_PORT, "IP_OK_SNMP");
        ASSERT_EQ(QXER_OK, ipp.rc) << "after " << healthy << " healthy rounds";
        ASSERT_EQ(QXER_OK, snmp.rc) << "after " << healthy << " healthy rounds";
        EXPECT_EQ(ippId, ipp.bytes);
        EXPECT_EQ(snmpId, snmp.bytes);
        longestHealthy = std::max(longestHealthy, std::max(ipp.ms, snmp.ms));
        ++healthy;
    }
    if (refused > 0) {
        const unsigned char x[] = "x";
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_LT(VQXSend(refused, x, 1), 0);
        EXPECT_LE(::GetTickCount64() - start, kCallBoundMs);
        // And it stays broken, not hung, until the channel is reopened.
        EXPECT_LT(VQXSend(refused, x, 1), 0);
    }
    askers.Join();

    std::printf("%d healthy rounds, the longest call %llu ms\n", healthy, longestHealthy);
    EXPECT_GT(healthy, 0);
    EXPECT_LE(longestHealthy, kCallBoundMs);
    for (const Dead& d : dead) {
        SCOPED_TRACE(d.port);
        std::printf("%s: %d calls, longest %llu ms\n", d.port, d.calls.load(), d.longestMs.load());
        EXPECT_GT(d.calls.load(), 0);
        EXPECT_EQ(d.calls.load(), d.negative.load()) << "a dead printer answered";
        EXPECT_LE(d.longestMs.load(), kCallBoundMs);
    }
}

// ---- Dead printers under the library's default settings ------------------

// RequestTimeoutLong and RequestTimeoutShort at the library's defaults (60 s):
// each printer's own time-out is what bounds its requests.
class NetworkPrintersAtDefaults : public NetworkPrinters {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_net.Load(&why)) << why;
        for (const char* name : {"RequestTimeoutLong", "RequestTimeoutShort"})
            m_registry.DeleteValue("SOFTWARE\\VARNO\\zIROVU", name);
    }
};

TEST_F(NetworkPrintersAtDefaults, EachDeadPrinterEndsAtItsOwnTimeOutAndItsStatusSaysUnreachable) {
    struct Dead {
        const char* port;
        std::string backend;
        ULONGLONG expectedMs;
        uint32_t source;
        const char* reason;     // in the status block's message
        const char* lastError;  // in `zirovu-core status`
    } dead[] = {
        {"IP_SNMP_1S",
         "{ \"uri\": \"snmp://public@" + At("snmp_silent") +
             "\", \"timeout\": 1000, \"retries\": 0 }",
         1000, QXSOURCE_SNMP, "timed out (no answer within 1000 ms, 1 try)",
         "last error: timed out (no answer within 1000 ms, 1 try)"},
        {"IP_SNMP_3X500",
         "{ \"uri\": \"snmp://public@" + At("snmp_silent") +
             "\", \"timeout\": 500, \"retries\": 2 }",
         1500, QXSOURCE_SNMP, "timed out (no answer within 1500 ms, 3 tries)",
         "last error: timed out (no answer within 1500 ms, 3 tries)"},
        {"IP_IPP_2S",
         "{ \"uri\": \"ipp://" + At("tcp_silent") + "/ipp/print\", \"timeout\": 2000 }", 2000,
         QXSOURCE_IPP, "timed out", "last error timed out"},
        {"IP_IPP_REFUSED", "{ \"uri\": \"ipp://" + At("tcp_refused") + "/ipp/print\" }", 0,
         QXSOURCE_IPP, "unreachable", "last error unreachable"},
    };
    std::vector<std::string> entries;
    for (const Dead& d : dead)
        entries.push_back(Printer(std::string("Dead ") + d.port, d.port,
                                  "ProvDead" + std::to_string(entries.size()), d.backend));
    Serve(entries);
    if (HasFatalFailure()) return;
    for (const Dead& d : dead) {
        SCOPED_TRACE(d.port);
        const Call id = DeviceId(QXNAME_PORT, d.port);
        EXPECT_LT(id.rc, 0);
        const int handle = VQXOpenChannel(QXNAME_PORT, d.port, kIppStatusChannel);
        ASSERT_GT(handle, 0);
        const Call status = Status(handle);
        std::printf(
            "%s: device ID %d after %llu ms, status %d bytes after %llu ms (%llu ms "
            "configured)\n",
            d.port, id.rc, id.ms, status.rc, status.ms, d.expectedMs);
        // Loosely: the figures are reported, the bench measures them.
        EXPECT_GE(id.ms + 100, d.expectedMs * 9 / 10);
        EXPECT_LE(id.ms, d.expectedMs + 2000);
        EXPECT_LE(status.ms, d.expectedMs + 2000);
        PublishedStatus s;
        ASSERT_TRUE(ReadStatus(Bytes(status.bytes), &s));
        EXPECT_EQ(static_cast<unsigned>(QXSTATE_UNREACHABLE), s.header.state);
        EXPECT_EQ(d.source, s.header.source);
        EXPECT_EQ(QXREASON_OFFLINE, s.header.reasons);
        EXPECT_EQ(static_cast<unsigned>(QXSEVERITY_ERROR), s.header.severity);
        EXPECT_EQ("offline-error", s.reasons);
        EXPECT_EQ(0u, s.message.find(std::string("not reached: ") + d.reason)) << s.message;
        EXPECT_EQ(QXER_OK, VQXCloseChannel(handle));
    }
    // The status report names each printer's last error.
    const std::string report = RunningCore::Control("status");
    for (const Dead& d : dead) {
        const size_t line = report.find(std::string("Dead ") + d.port);
        ASSERT_NE(std::string::npos, line) << report;
        const std::string text = report.substr(line, report.find('\n', line) - line);
        EXPECT_NE(std::string::npos, text.find(d.lastError)) << text;
    }
    // A printer that does not exist is an error, not an unreachable status.
    EXPECT_LE(VQXOpenChannel(QXNAME_PORT, "IP_NO_SUCH_PRINTER", kIppStatusChannel), 0);
    EXPECT_LT(DeviceId(QXNAME_PORT, "IP_NO_SUCH_PRINTER").rc, 0);
}

// ---- qxcli says why a call failed ----------------------------------------

// The exit status and the core's explanation of a failed qxcli call, for
// each class a script tells apart: a refusing port, a silent one, a name no
// printer has and a URI of a scheme no backend serves.
TEST_F(NetworkPrinters, QxcliNamesTheClassOfEachFailureByItsExitStatusInTextAndJson) {
    Serve(
        {Printer("Refusing IPP", "IP_QX_REFUSED", "ProvQx1",
                 "{ \"uri\": \"ipp://" + At("tcp_refused") + "/ipp/print\" }"),
         Printer("Silent IPP", "IP_QX_SILENT", "ProvQx2",
                 "{ \"uri\": \"ipp://" + At("tcp_silent") + "/ipp/print\", \"timeout\": 1000 }")});
    if (HasFatalFailure()) return;
    const struct {
        const char* port;
        long exit;
        const char* kind;
        const char* detail;  // a part of the core's words
    } cases[] = {
        {"IP_QX_REFUSED", 4, "unreachable", "Refusing IPP: "},
        {"IP_QX_SILENT", 5, "timed-out", "Silent IPP: "},
        {"IP_QX_NO_SUCH_PRINTER", 3, "unknown-printer", "no printer is named"},
        {"gopher://127.0.0.1:1/x", 6, "unknown-scheme", "no backend serves the scheme"},
    };
    const std::string qxcli = ChildProcess::SiblingProgram("qxcli.exe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        std::string out;
        EXPECT_EQ(CapturedProcess::Run(qxcli, {"--type=port", "deviceid", c.port}, &out), c.exit)
            << out;
        EXPECT_NE(out.find("qxcli: VQXGetDeviceID: QXER_"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("qxcli: the core: ") + c.kind + ": "), std::string::npos)
            << out;
        EXPECT_NE(out.find(c.detail), std::string::npos) << out;

        EXPECT_EQ(CapturedProcess::Run(qxcli, {"--json", "--type=port", "deviceid", c.port}, &out),
                  c.exit)
            << out;
        // Standard output and error share the file: the object is the line
        // that starts with '{'.
        const size_t at = out.find('{');
        ASSERT_NE(at, std::string::npos) << out;
        const nlohmann::json failure =
            nlohmann::json::parse(out.substr(at, out.find('\n', at) - at), nullptr, false);
        ASSERT_TRUE(failure.is_object()) << out;
        EXPECT_EQ(failure.value("call", ""), "VQXGetDeviceID");
        EXPECT_LT(failure.value("result", 0), 0);
        EXPECT_EQ(failure.value("exit", -1), c.exit);
        ASSERT_TRUE(failure.contains("core") && failure["core"].is_object()) << out;
        EXPECT_EQ(failure["core"].value("kind", ""), c.kind);
        EXPECT_NE(failure["core"].value("detail", "").find(c.detail), std::string::npos) << out;
    }
}

// ---- Printers named by their URI alone -----------------------------------

TEST_F(NetworkPrinters, AUriServesWithoutAnEntryAsAPortNameAndAsASpoolerPrintersPort) {
    const std::string uri = IppPeers::IppeveUri();
    // Only a virtual printer is configured; the network printer has no entry.
    Serve({Printer("Configured", "LPT1:", "ProvVirtual",
                   "{ \"uri\": \"virtual://one\", \"deviceId\": \"MFG:VARNO;MDL:One;\" }")});
    const std::string expected = IppPeers::IpptoolValue(uri, "printer-device-id");
    ASSERT_FALSE(expected.empty());

    // Name type 0: the URI is the port name.
    Call id = DeviceId(QXNAME_PORT, uri);
    ASSERT_EQ(QXER_OK, id.rc);
    EXPECT_EQ(expected, id.bytes);
    ASSERT_TRUE(IppPeers::WaitUntilIdle(uri));
    const int handle = VQXOpenChannel(QXNAME_PORT, uri.c_str(), kIppStatusChannel);
    ASSERT_GT(handle, 0);
    PublishedStatus s;
    ASSERT_TRUE(ReadStatus(Bytes(Status(handle).bytes), &s));
    EXPECT_EQ(IppPeers::IpptoolValue(uri, "printer-state"), IppStateName(s.header.state));
    EXPECT_EQ(QXER_OK, VQXCloseChannel(handle));

    // Name type 1: a spooler printer whose port is the URI.
    SpoolerPrinter spooler;
    ASSERT_TRUE(spooler.Add("Lab IPP By URI", uri));
    id = DeviceId(QXNAME_PRINTER, "Lab IPP By URI");
    ASSERT_EQ(QXER_OK, id.rc);
    EXPECT_EQ(expected, id.bytes);
    QXCHANNELINFO channels[8];
    int len = sizeof channels;
    ASSERT_EQ(2, VQXGetAvailableChannel(QXNAME_PRINTER, "Lab IPP By URI", channels, &len));
    EXPECT_EQ(kIppStatusChannel, channels[0].chan);
    EXPECT_EQ(static_cast<unsigned long>(QXCHANNEL_SPOOL), channels[1].chan);
    const int byPrinter = VQXOpenChannel(QXNAME_PRINTER, "Lab IPP By URI", kIppStatusChannel);
    ASSERT_GT(byPrinter, 0);
    EXPECT_GT(Status(byPrinter).rc, 0);

    // One printer was made for the URI, whichever way it was named: the
    // status report has one line for it.
    const std::string report = RunningCore::Control("status");
    const std::string line = uri + " [ProvDirect(";
    const size_t first = report.find(line);
    ASSERT_NE(std::string::npos, first) << report;
    EXPECT_EQ(std::string::npos, report.find(line, first + 1)) << report;

    // A URI of a scheme no backend knows, and a printer that is not there,
    // are not printers.
    EXPECT_LT(DeviceId(QXNAME_PORT, "ftp://127.0.0.1/ipp/print").rc, 0);
    EXPECT_LT(DeviceId(QXNAME_PORT, "IP_NOWHERE").rc, 0);
    // The configured printer is still served.
    EXPECT_EQ("MFG:VARNO;MDL:One;", DeviceId(QXNAME_PORT, "LPT1:").bytes);
}

TEST_F(NetworkPrinters, TheUriOfAConfiguredBackendReachesItsEntry) {
    const std::string uri = IppPeers::IppeveUri();
    // No ad-hoc printers: only the entry can answer for the URI.
    Serve({Printer("Lab IPP", "IP_LAB_IPP", "ProvIpp", "{ \"uri\": " + Quoted(uri) + " }")},
          "\"adHocPrinters\": false,");
    const std::string expected = IppPeers::IpptoolValue(uri, "printer-device-id");
    EXPECT_EQ(expected, DeviceId(QXNAME_PORT, uri).bytes);
    SpoolerPrinter spooler;
    ASSERT_TRUE(spooler.Add("Lab IPP By URI", uri));
    EXPECT_EQ(expected, DeviceId(QXNAME_PRINTER, "Lab IPP By URI").bytes);
    // A registration made through the URI is the entry's.
    const int handle = VQXOpenChannel(QXNAME_PORT, uri.c_str(), kIppStatusChannel);
    ASSERT_GT(handle, 0);
    MessageWindow window;
    ASSERT_TRUE(RegisterTrapWindow(handle, 101, 500, window.Get()));
    const std::string report = RunningCore::Control("status");
    EXPECT_NE(std::string::npos, report.find("on Lab IPP trap 101")) << report;
    EXPECT_EQ(std::string::npos, report.find("ProvDirect(")) << report;
}

TEST_F(NetworkPrinters, WithoutAdHocPrintersOnlyTheUriOfASpoolerPrintersPortIsServed) {
    Serve({Printer("Configured", "LPT1:", "ProvVirtual",
                   "{ \"uri\": \"virtual://one\", \"deviceId\": \"MFG:VARNO;MDL:One;\" }")},
          "\"adHocPrinters\": false,");
    const std::string uri = IppPeers::IppeveUri();
    // A URI that a client names is no printer of its own ...
    EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PORT, uri).rc);
    EXPECT_EQ(std::string::npos, RunningCore::Control("status").find(uri))
        << RunningCore::Control("status");
    // ... but the port of a spooler printer, which an administrator set up,
    // is served, by the printer's name and by the port name.
    SpoolerPrinter spooler;
    ASSERT_TRUE(spooler.Add("Lab IPP By URI", uri));
    const std::string expected = IppPeers::IpptoolValue(uri, "printer-device-id");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, DeviceId(QXNAME_PRINTER, "Lab IPP By URI").bytes);
    EXPECT_EQ(expected, DeviceId(QXNAME_PORT, uri).bytes);
    // Another URI of the same peer that no spooler printer has stays refused.
    const std::string other = uri + "-other";
    EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId(QXNAME_PORT, other).rc);
    EXPECT_EQ(std::string::npos, RunningCore::Control("status").find(other))
        << RunningCore::Control("status");
    EXPECT_EQ("MFG:VARNO;MDL:One;", DeviceId(QXNAME_PORT, "LPT1:").bytes);
}

}  // namespace
}  // namespace zirovu::test
