// SnmpBackend against net-snmp's snmpd (values set by `override` lines, see
// scripts/peers/snmpd-printer.conf), cross-checked with snmpget; traps and
// an inform sent by snmptrap/snmpinform; faults from the UDP fault proxy.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdio>
#include <map>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BackendProbe.h"
#include "NetPeers.h"
#include "SnmpResponder.h"
#include "TraceCapture.h"
#include "core/backends/netio/HostAddress.h"
#include "core/backends/snmp/PrinterMib.h"
#include "core/backends/snmp/SnmpBackend.h"
#include "core/backends/snmp/SnmpMessage.h"
#include "core/backends/snmp/TrapListener.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "include/zIROVUFormats.h"

namespace zirovu::snmp {
namespace {

using core::BackendResult;
using test::BackendProbe;

// Ties together the peers whose ports and tools a test uses, one probe that receives the events of
// each backend built by Make, and those backends themselves. A backend runs from Make until
// TearDown, so a test need not stop it.
class SnmpBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no test runs against peers that
        // did not load. TearDown still runs and then finds an empty list.
        ASSERT_TRUE(m_peers.Load(&error)) << error;
    }
    void TearDown() override {
        // Ends the backends while m_probe, their event target, still exists.
        // StopEndsPendingOperationsAtOnce has already called Stop by now, so a second Stop on the
        // same backend must do no harm.
        for (auto& b : m_backends) b->Stop();
    }

    // Creates a backend, starts it on the shared probe and keeps it. The reference stays valid
    // when later calls grow the vector, because only the unique_ptr moves and not the object.
    // ADeadPrinterDoesNotHoldUpAHealthyOne depends on that when it holds two at once.
    core::PrinterBackend& Make(const std::string& uri,
                               std::map<std::string, std::string> options = {}) {
        core::BackendSettings s;
        s.uri = uri;
        s.options = std::move(options);
        std::string error;
        auto b = SnmpBackend::Create(s, &error);
        EXPECT_TRUE(b) << error;
        b->Start(&m_probe);
        m_backends.push_back(std::move(b));
        return *m_backends.back();
    }
    // The community goes into the user part of the URI and the port is looked up by peer name, so
    // passing another name is enough to point the same kind of backend at a fault.
    std::string At(const std::string& peer, const std::string& community = "public") {
        return "snmp://" + community + "@127.0.0.1:" + std::to_string(m_peers.Port(peer));
    }
    // What snmpget prints as the value (-Oqv), quotes removed.
    std::string Snmpget(const std::string& oid, const std::string& community = "public") {
        // One try of two seconds (-r0 -t2), so a missing agent fails quickly. The tool's output is
        // then shown as the reason.
        std::string out;
        EXPECT_EQ(m_peers.RunTool({"snmpget", "-v2c", "-c", community, "-Oqv", "-r0", "-t2",
                                   "127.0.0.1:" + std::to_string(m_peers.Port("snmpd")), oid},
                                  &out),
                  0)
            << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        // Strings come quoted and numbers bare, so quotes are cut only as a pair: 1104 stays as it
        // is. The size check keeps a lone quote from counting as both start and end.
        if (out.size() >= 2 && out.front() == '"' && out.back() == '"')
            out = out.substr(1, out.size() - 2);
        return out;
    }

    test::NetPeers m_peers;
    BackendProbe m_probe;
    // Declared after m_probe and therefore destroyed before it, since Start gave each backend a
    // pointer to the probe.
    std::vector<std::unique_ptr<core::PrinterBackend>> m_backends;
};

TEST_F(SnmpBackendTest, DeviceIdIsWhatSnmpgetReadsOverV1AndV2c) {
    // The agent's own answer is compared with a literal first. If the peer serves other data, the
    // test ends here and the backend is not blamed for it.
    const std::string expected = Snmpget("1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1");
    ASSERT_EQ(expected, "MFG:Acme;MDL:Laser 9000;CMD:PJL,PCL,PS;");
    for (const char* version : {"1", "2c"}) {
        core::PrinterBackend& b = Make(At("snmpd"), {{"version", version}});
        const BackendProbe::Outcome o = m_probe.DeviceId(b, 3000);
        EXPECT_EQ(o.result, BackendResult::kOk) << version;
        EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()), expected) << version;
        EXPECT_EQ(o.calls, 1);
    }
}

TEST_F(SnmpBackendTest, DeviceIdWithoutThePwgMibIsMadeOfHrDeviceDescr) {
    // The community "nopwg" hides the PWG MIB: v1 answers noSuchName, v2c
    // noSuchObject.
    const std::string descr = Snmpget("1.3.6.1.2.1.25.3.2.1.3.1", "nopwg");
    ASSERT_EQ(descr, "Acme Laser 9000");
    for (const char* version : {"1", "2c"}) {
        core::PrinterBackend& b = Make(At("snmpd", "nopwg"), {{"version", version}});
        const BackendProbe::Outcome o = m_probe.DeviceId(b, 3000);
        EXPECT_EQ(o.result, BackendResult::kOk) << version;
        // From "Acme Laser 9000" the first word becomes MFG, the rest becomes MDL, and the whole
        // text is repeated as DES.
        EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()),
                  "MFG:Acme;MDL:Laser 9000;DES:" + descr + ";")
            << version;
    }
}

TEST_F(SnmpBackendTest, StatusDecodesHostResourcesAndTheAlertTable) {
    // Cross-check of what the agent serves.
    ASSERT_EQ(Snmpget("1.3.6.1.2.1.25.3.2.1.5.1"), "5");
    // Row 2 of the alert table holds code 1104, which the backend reports as toner low.
    // AlertWalkStopsAtMaxAlerts depends on it being the second row.
    ASSERT_EQ(Snmpget("1.3.6.1.2.1.43.18.1.1.7.1.2"), "1104");
    ASSERT_EQ(Snmpget("1.3.6.1.2.1.43.11.1.1.9.1.1"), "2400");
    for (const char* version : {"1", "2c"}) {
        core::PrinterBackend& b = Make(At("snmpd"), {{"version", version}});
        const BackendProbe::Outcome o = m_probe.Status(b, 3000);
        // Fatal, because decoding the bytes below makes sense only after a successful result.
        ASSERT_EQ(o.result, BackendResult::kOk) << version;
        formats::PrinterStatus s;
        ASSERT_TRUE(formats::DecodeStatus(o.bytes.data(), o.bytes.size(), &s));
        EXPECT_EQ(s.source, static_cast<uint32_t>(QXSOURCE_SNMP));
        EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_STOPPED))
            << version;  // hrDeviceStatus down
        EXPECT_EQ(s.reasons, QXREASON_MEDIA_JAM | QXREASON_INPUT_TRAY_MISSING | QXREASON_TONER_LOW)
            << version;
        // The keywords below carry the severity of each alert: two errors and one warning. The
        // status as a whole takes the worst of them, so the toner warning does not lower it.
        EXPECT_EQ(s.severity, QXSEVERITY_ERROR);
        EXPECT_EQ(s.message, "Paper jam in tray 2");
        EXPECT_EQ(s.reasonKeywords,
                  (std::vector<std::string>{"media-jam-error", "input-tray-missing-error",
                                            "toner-low-warning"}))
            << version;
        // prtMarkerSuppliesTable: 2400 of 12000 black toner, a drum with some left.
        ASSERT_EQ(s.supplies.size(), 2u) << version;
        // The level is a percentage: 2400 * 100 / 12000 = 20. The drum has no such figure, so its
        // level is the constant for "some left" instead.
        EXPECT_EQ(s.supplies[0], (formats::Supply{QXSUPPLY_TONER, 1, 20, "Black Toner Cartridge"}));
        EXPECT_EQ(s.supplies[1],
                  (formats::Supply{QXSUPPLY_DRUM, 0, QXLEVEL_SOME_LEFT, "Imaging Drum"}));
    }
}

TEST_F(SnmpBackendTest, AlertWalkStopsAtMaxAlerts) {
    // With a limit of one row the walk ends before the toner alert in row 2. The status still
    // succeeds: reaching the limit is not an error.
    core::PrinterBackend& b = Make(At("snmpd"), {{"version", "1"}, {"maxAlerts", "1"}});
    const BackendProbe::Outcome o = m_probe.Status(b, 3000);
    ASSERT_EQ(o.result, BackendResult::kOk);
    formats::PrinterStatus s;
    ASSERT_TRUE(formats::DecodeStatus(o.bytes.data(), o.bytes.size(), &s));
    EXPECT_EQ(s.reasons & QXREASON_TONER_LOW, 0u);  // the second row was not read
}

// One row of the fault table: the peer to ask, the time allowed for the whole operation, and the
// result the caller must get.
struct Fault {
    const char* peer;
    uint32_t timeoutMs;
    BackendResult expected;
};

TEST_F(SnmpBackendTest, FaultsEndWithinTheTimeOutWithAClearResult) {
    const Fault faults[] = {
        {"snmp_silent", 800, BackendResult::kTimedOut},
        {"snmp_slow", 800, BackendResult::kTimedOut},  // answers after 1500 ms
        {"snmp_slow", 4000, BackendResult::kOk},       // the same, waited for
        {"snmp_malformed", 800, BackendResult::kProtocolError},
        {"snmp_truncated", 800, BackendResult::kProtocolError},
        {"tcp_refused", 800, BackendResult::kTimedOut},  // nothing listens on that UDP port either
        {"snmp_elsewhere", 800, BackendResult::kTimedOut},  // the right answer from another port
    };
    for (const Fault& f : faults) {
        // Two retries mean up to three sends, yet the caller's time-out covers them all together.
        // Retries must fit into it and not multiply it.
        core::PrinterBackend& b = Make(At(f.peer), {{"retries", "2"}});
        const BackendProbe::Outcome o = m_probe.DeviceId(b, f.timeoutMs);
        EXPECT_EQ(o.result, f.expected) << f.peer << " " << f.timeoutMs;
        EXPECT_EQ(o.calls, 1) << f.peer;
        // Allows 500 ms for scheduling. An 800 ms operation must be over by 1300 ms, before the
        // slow peer's answer at 1500 ms could turn up.
        EXPECT_LE(o.elapsedMs, f.timeoutMs + 500) << f.peer;
    }
}

TEST_F(SnmpBackendTest, EachRequestKeepsTheConfiguredTimeOutAndRetriesWithinTheCallers) {
    // The core gives its backends the clients' time-out less a second: 59 s
    // under the library's default settings.
    struct Case {
        const char* timeout;  // the entry's options, null for the default
        const char* retries;
        uint32_t callerMs;
        uint32_t expectedMs;
        uint64_t expectedTries;
    } cases[] = {
        {"1000", "0", 59000, 1000, 1},
        {"500", "2", 59000, 1500, 3},
        {nullptr, nullptr, 59000, 6000, 2},  // 3000 ms, 1 retry
        {"3000", "1", 2000, 2000, 1},        // the caller's bound is shorter
    };
    test::SnmpResponder printer(1);
    printer.SetIdlePrinter();
    printer.SetSilent(0, true);
    for (const Case& c : cases) {
        std::map<std::string, std::string> options;
        if (c.timeout) options["timeout"] = c.timeout;
        if (c.retries) options["retries"] = c.retries;
        SCOPED_TRACE(std::to_string(c.expectedMs) + " ms");
        core::PrinterBackend& b =
            Make("snmp://public@127.0.0.1:" + std::to_string(printer.Port(0)), options);
        const uint64_t before = printer.Requests();
        const BackendProbe::Outcome o = m_probe.DeviceId(b, c.callerMs, c.callerMs + 2000);
        std::printf("timeout %s, retries %s, caller %u ms: %u ms, %llu tries\n",
                    c.timeout ? c.timeout : "default", c.retries ? c.retries : "default",
                    c.callerMs, o.elapsedMs,
                    static_cast<unsigned long long>(printer.Requests() - before));
        EXPECT_EQ(o.result, BackendResult::kTimedOut);
        // Loosely: the figure is measured and reported, not held here.
        EXPECT_GE(o.elapsedMs, c.expectedMs * 9 / 10);
        EXPECT_LE(o.elapsedMs, c.expectedMs + 1000);
        EXPECT_EQ(printer.Requests() - before, c.expectedTries);
        // Its status is the unreachable block, with that reason.
        const BackendProbe::Outcome st = m_probe.Status(b, c.callerMs, c.callerMs + 2000);
        ASSERT_EQ(st.result, BackendResult::kOk);
        formats::PrinterStatus s;
        ASSERT_TRUE(formats::DecodeStatus(st.bytes.data(), st.bytes.size(), &s));
        EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_UNREACHABLE));
        EXPECT_EQ(s.source, static_cast<uint32_t>(QXSOURCE_SNMP));
        EXPECT_EQ(s.message.find("not reached: timed out (no answer within"), 0u) << s.message;
        EXPECT_LE(st.elapsedMs, c.expectedMs + 1000);
        // The status report tells why at once, not after the caller's time.
        const std::string d = b.Describe();
        EXPECT_NE(d.find("last error: timed out (no answer within"), std::string::npos) << d;
    }
}

TEST_F(SnmpBackendTest, AnAnswerWithAnotherCommunityIsNotThePrinters) {
    struct Case {
        const char* answerCommunity;  // "" echoes the request's
        BackendResult expected;
    } cases[] = {
        {"", BackendResult::kOk},
        {"private", BackendResult::kTimedOut},
        {"publi", BackendResult::kTimedOut},
        {"public ", BackendResult::kTimedOut},
        {"Public", BackendResult::kTimedOut},
    };
    test::SnmpResponder printer(1);
    printer.SetIdlePrinter();
    printer.Set(oids::kPwgDeviceId, Value::Octets("MFG:Forge;MDL:Test;"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answered with \"") + c.answerCommunity + "\"");
        printer.SetAnswerCommunity(c.answerCommunity);
        core::PrinterBackend& b = Make("snmp://public@127.0.0.1:" + std::to_string(printer.Port(0)),
                                       {{"timeout", "400"}, {"retries", "0"}});
        const BackendProbe::Outcome o = m_probe.DeviceId(b, 3000);
        EXPECT_EQ(o.result, c.expected);
        if (c.expected == BackendResult::kOk)
            EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()), "MFG:Forge;MDL:Test;");
        else
            EXPECT_TRUE(o.bytes.empty());
    }
}

// Host names looked up by the test instead of DNS: "slow.test" after
// g_lookupDelayMs, "hung.test" after 8 s, anything else not found.
std::atomic<uint32_t> g_lookupDelayMs{0};
bool TestLookup(const std::string& host, int, in_addr* address) {
    if (host == "slow.test" || host == "hung.test") {
        Sleep(host == "hung.test" ? 8000 : g_lookupDelayMs.load());
        address->s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    return false;
}

TEST_F(SnmpBackendTest, HostNamesAreLookedUpOffTheCallersThreadWithTheirOwnTimeOut) {
    struct Case {
        const char* what;
        const char* host;
        uint32_t lookupMs;  // how long the name takes
        uint32_t callerMs;
        BackendResult expected;
        uint32_t minMs, maxMs;  // when the answer comes
        const char* why;        // in the last error
    } cases[] = {
        {"a slow name, waited for", "slow.test", 1500, 5000, BackendResult::kOk, 1400, 3000, ""},
        {"a slow name, the caller's bound first", "slow.test", 1500, 500,
         BackendResult::kUnreachable, 400, 1300, "name lookup still running"},
        {"an unknown name", "missing.test", 0, 3000, BackendResult::kUnreachable, 0, 800,
         "name not found"},
        {"a hung lookup, its own time-out", "hung.test", 0, 5000, BackendResult::kUnreachable, 900,
         2000, "name lookup timed out"},
    };
    net::HostAddress::SetLookupForTests(&TestLookup);
    struct Restore {
        ~Restore() { net::HostAddress::SetLookupForTests(nullptr); }
    } restore;
    test::SnmpResponder printer(1);
    printer.SetIdlePrinter();
    printer.Set(oids::kPwgDeviceId, Value::Octets("MFG:Named;MDL:Host;"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lookupDelayMs = c.lookupMs;
        core::BackendSettings settings;
        settings.uri =
            std::string("snmp://public@") + c.host + ":" + std::to_string(printer.Port(0));
        settings.options = {{"lookupTimeout", "1000"}, {"timeout", "500"}, {"retries", "0"}};
        if (std::string(c.host) == "slow.test") settings.options["lookupTimeout"] = "4000";
        std::string error;
        auto b = SnmpBackend::Create(settings, &error);
        ASSERT_TRUE(b) << error;
        // Start runs under the core's printer table lock: it never waits.
        const ULONGLONG start = GetTickCount64();
        b->Start(&m_probe);
        EXPECT_LE(GetTickCount64() - start, 200u);
        const BackendProbe::Outcome o = m_probe.DeviceId(*b, c.callerMs, c.callerMs + 3000);
        EXPECT_EQ(o.result, c.expected);
        EXPECT_GE(o.elapsedMs + 50, c.minMs);
        EXPECT_LE(o.elapsedMs, c.maxMs);
        if (c.expected == BackendResult::kOk)
            EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()), "MFG:Named;MDL:Host;");
        else
            EXPECT_NE(b->Describe().find(c.why), std::string::npos) << b->Describe();
        b->Stop();
    }
}

TEST_F(SnmpBackendTest, ADeadPrinterDoesNotHoldUpAHealthyOne) {
    core::PrinterBackend& dead = Make(At("snmp_silent"));
    core::PrinterBackend& healthy = Make(At("snmpd"));
    // Fifty requests to the dead printer in flight, each for 3 s.
    auto deadDone = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 50; ++i)
        dead.GetStatus(2, 3000, [deadDone](BackendResult r, std::vector<uint8_t> bytes) {
            formats::PrinterStatus s;
            if (r == BackendResult::kOk && formats::DecodeStatus(bytes.data(), bytes.size(), &s) &&
                s.state == QXSTATE_UNREACHABLE)
                ++*deadDone;
        });
    for (int i = 0; i < 10; ++i) {
        const BackendProbe::Outcome o = m_probe.Status(healthy, 3000);
        EXPECT_EQ(o.result, BackendResult::kOk);
    }
    // All ten answers came while every dead request was still waiting.
    EXPECT_EQ(deadDone->load(), 0);
    for (int i = 0; i < 60 && deadDone->load() < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(deadDone->load(), 50);
}

TEST_F(SnmpBackendTest, StopEndsPendingOperationsAtOnce) {
    core::PrinterBackend& b = Make(At("snmp_silent"));
    // -1 marks a callback that has not run yet.
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    b.GetStatus(2, 10000, [result, calls](BackendResult r, std::vector<uint8_t>) {
        *result = static_cast<int>(r);
        ++*calls;
    });
    b.Stop();
    // Read straight after Stop, with no wait, so the callback must have run before Stop returned.
    // The request still had almost 10 s to go, so its time-out cannot be what ended it.
    EXPECT_EQ(*result, static_cast<int>(BackendResult::kStopped));
    // Leaves time for a wrong second completion to show up before the calls are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(*calls, 1);
}

// Adds a trap listener on a port of its own for each test. Alerts arrive at the probe under port
// 102; the state changes found by polling use 101.
class SnmpTrapTest : public SnmpBackendTest {
  protected:
    // The listener opens with SetTrapInterest, not with Start. Its state is checked before
    // returning because a UDP trap sent to a port nobody has bound is simply lost, and the test
    // would then wait for it in vain.
    core::PrinterBackend& Listening(std::map<std::string, std::string> options = {}) {
        m_trapPort = test::NetPeers::FreeUdpPort();
        options["trapPort"] = std::to_string(m_trapPort);
        options["trapAddress"] = "127.0.0.1";
        core::PrinterBackend& b = Make(At("snmpd"), options);
        core::TrapInterest interest;
        interest.alerts = true;
        b.SetTrapInterest(interest);
        EXPECT_EQ(b.TrapPort(102).state, static_cast<uint32_t>(QXTRAPPORT_STATE_LISTENING));
        return b;
    }
    // Useful only once m_trapPort is set, by Listening or by the test itself; before that it names
    // port 0.
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_trapPort); }
    // Waits up to 5 s for count traps and decodes the last of them. The count covers the whole
    // test, so a second trap is fetched with 2, not 1. One trap too many fails as well. On failure
    // the default AlertTrap is returned and the caller's checks report the rest.
    formats::AlertTrap OnlyAlert(size_t count = 1) {
        auto traps = m_probe.WaitTraps(102, count, 5000);
        formats::AlertTrap a;
        EXPECT_EQ(traps.size(), count);
        if (traps.size() >= count) {
            EXPECT_TRUE(formats::DecodeAlertTrap(traps[count - 1].data.data(),
                                                 traps[count - 1].data.size(), &a));
        }
        return a;
    }
    uint16_t m_trapPort = 0;
};

TEST_F(SnmpTrapTest, V1TrapFromSnmptrapBecomesAnAlert) {
    Listening();
    std::string out;
    ASSERT_EQ(m_peers.RunTool({"snmptrap", "-v1", "-c", "public", Target(), "1.3.6.1.2.1.43",
                               "127.0.0.1", "6", "1", "500", "1.3.6.1.2.1.43.18.1.1.2.1.4", "i",
                               "3", "1.3.6.1.2.1.43.18.1.1.7.1.4", "i", "8",
                               "1.3.6.1.2.1.43.18.1.1.8.1.4", "s", "Jam at the fuser"},
                              &out),
              0)
        << out;
    const formats::AlertTrap a = OnlyAlert();
    EXPECT_EQ(a.source, static_cast<uint32_t>(QXSOURCE_SNMP));
    // The severity column was sent as 3, critical in the Printer MIB, which maps to an error. The
    // next test sends 4 and gets a warning.
    EXPECT_EQ(a.severity, static_cast<uint32_t>(QXSEVERITY_ERROR));
    EXPECT_EQ(a.code, 8);
    // The row comes from the last number of the variable's OID: the columns were sent with the
    // instance 1.4.
    EXPECT_EQ(a.index, 4u);
    EXPECT_EQ(a.reasons, QXREASON_MEDIA_JAM);
    EXPECT_EQ(a.text.rfind("1.3.6.1.2.1.43.0.1 ", 0), 0u) << a.text;  // enterprise.0.specific
    EXPECT_NE(a.text.find("1.3.6.1.2.1.43.18.1.1.8.1.4=Jam at the fuser"), std::string::npos)
        << a.text;
}

TEST_F(SnmpTrapTest, V2cNotificationAndAnsweredInformBecomeAlerts) {
    Listening();
    std::string out;
    ASSERT_EQ(m_peers.RunTool(
                  {"snmptrap", "-v2c", "-c", "public", Target(), "", "1.3.6.1.2.1.43.18.2.0.1",
                   "1.3.6.1.2.1.43.18.1.1.2.1.9", "i", "4", "1.3.6.1.2.1.43.18.1.1.7.1.9", "i",
                   "1104", "1.3.6.1.2.1.43.18.1.1.8.1.9", "s", "Toner low"},
                  &out),
              0)
        << out;
    formats::AlertTrap a = OnlyAlert(1);
    EXPECT_EQ(a.severity, static_cast<uint32_t>(QXSEVERITY_WARNING));
    EXPECT_EQ(a.code, 1104);
    EXPECT_EQ(a.index, 9u);
    EXPECT_EQ(a.reasons, QXREASON_TONER_LOW);
    // A v2c notification carries its own trap OID, so the text starts with that and nothing is put
    // together from enterprise and specific number as for v1.
    EXPECT_EQ(a.text.rfind("1.3.6.1.2.1.43.18.2.0.1 ", 0), 0u) << a.text;

    // snmpinform succeeds only when the listener answers; one try, 3 s.
    ASSERT_EQ(m_peers.RunTool({"snmpinform", "-v2c", "-c", "public", "-r0", "-t3", Target(), "",
                               "1.3.6.1.2.1.43.18.2.0.1", "1.3.6.1.2.1.43.18.1.1.7.1.3", "i", "501",
                               "1.3.6.1.2.1.43.18.1.1.2.1.3", "i", "3"},
                              &out),
              0)
        << out;
    // The earlier notification still counts, so the inform is the second trap. It listed the code
    // before the severity, the other way round from the notification, which shows that the order
    // of the variables does not matter.
    a = OnlyAlert(2);
    EXPECT_EQ(a.code, 501);
    EXPECT_EQ(a.reasons, QXREASON_DOOR_OPEN);
    EXPECT_EQ(a.severity, static_cast<uint32_t>(QXSEVERITY_ERROR));
}

// Events whose trap handler takes its time, to see whether Stop waits for it.
class SlowEvents : public core::BackendEvents {
  public:
    void OnStreamData(core::StreamId, BackendResult, const uint8_t*, size_t) override {}
    void OnTrap(uint32_t, std::vector<uint8_t>) override {
        // The two flags enclose the 400 ms sleep. While entered is true and left is false, the
        // handler is still running.
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        left = true;
    }
    // Atomic, because the handler sets them while the test thread polls them.
    std::atomic<bool> entered{false}, left{false};
};

TEST_F(SnmpTrapTest, StopReturnsOnlyAfterAnEventInProgressHasEnded) {
    m_trapPort = test::NetPeers::FreeUdpPort();
    core::BackendSettings s;
    s.uri = At("snmpd");
    s.options = {{"trapPort", std::to_string(m_trapPort)}, {"trapAddress", "127.0.0.1"}};
    std::string error;
    // Created by hand, since Make would start the backend on m_probe and not on the slow events.
    auto b = SnmpBackend::Create(s, &error);
    SlowEvents events;
    b->Start(&events);
    core::TrapInterest interest;
    interest.alerts = true;
    b->SetTrapInterest(interest);
    std::string out;
    ASSERT_EQ(m_peers.RunTool(
                  {"snmptrap", "-v2c", "-c", "public", Target(), "", "1.3.6.1.6.3.1.1.5.1"}, &out),
              0)
        << out;
    // Looks every 20 ms for at most 2 s. The step is short against the 400 ms sleep, so Stop below
    // is called while the handler is still inside it.
    for (int i = 0; i < 100 && !events.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(events.entered);
    b->Stop();
    EXPECT_TRUE(events.left);  // events outlives Stop, nothing after it
}

TEST_F(SnmpTrapTest, TrapsFromAnotherAddressAreNotThePrinters) {
    // A printer at 127.0.0.2 (nothing is sent to it: it only listens);
    // snmptrap sends from 127.0.0.1.
    m_trapPort = test::NetPeers::FreeUdpPort();
    // The listener is bound to the address the tools send to, so the datagrams do reach it. What
    // rules them out is their source, which is not the host in the URI.
    core::PrinterBackend& other =
        Make("snmp://public@127.0.0.2:161",
             {{"trapPort", std::to_string(m_trapPort)}, {"trapAddress", "127.0.0.1"}});
    core::TrapInterest interest;
    interest.alerts = true;
    other.SetTrapInterest(interest);
    std::string out;
    ASSERT_EQ(m_peers.RunTool(
                  {"snmptrap", "-v2c", "-c", "public", Target(), "", "1.3.6.1.6.3.1.1.5.1"}, &out),
              0)
        << out;
    // ... and an inform, which nobody answers for a stranger.
    EXPECT_NE(m_peers.RunTool({"snmpinform", "-v2c", "-c", "public", "-r0", "-t1", Target(), "",
                               "1.3.6.1.6.3.1.1.5.1"},
                              &out),
              0);
    // The first trap had no acknowledgement to wait for. The inform's one-second wait gives it
    // time to come through wrongly before this count.
    EXPECT_EQ(m_probe.TrapCount(102), 0u);
}

TEST_F(SnmpTrapTest, NoAlertInterestNoListening) {
    core::PrinterBackend& b = Listening();
    b.SetTrapInterest(core::TrapInterest{});
    // Checked without a wait: the listener has to be gone when SetTrapInterest returns.
    EXPECT_EQ(b.TrapPort(102).state, 0u);
    std::string out;
    // The inform now goes unanswered: the port is closed.
    EXPECT_NE(m_peers.RunTool({"snmpinform", "-v2c", "-c", "public", "-r0", "-t1", Target(), "",
                               "1.3.6.1.6.3.1.1.5.1"},
                              &out),
              0);
    EXPECT_EQ(m_probe.TrapCount(102), 0u);
}

TEST_F(SnmpTrapTest, UndecodableDatagramsAreTracedAFewTimesThenSummedUp) {
    Listening();
    test::TraceCapture trace;
    TrapListener& listener = TrapListener::ForPort(htonl(INADDR_LOOPBACK), m_trapPort);
    const uint64_t before = listener.stats().malformed;
    // Kinds of junk that differ by bytes, all from 127.0.0.1: one kind of line.
    const std::string junk[] = {std::string("\x01\x02\x03", 3), std::string("\x30\x10\x02\x01", 4),
                                std::string("\x30\x84\xff\xff\xff\xff", 6), std::string(1, '\0')};
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_trapPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string& bytes) {
        sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    };
    for (int i = 0; i < 500; ++i)
        for (const std::string& j : junk) send(j);
    uint64_t seen = 0;
    for (int i = 0; i < 150 && seen < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = listener.stats().malformed - before;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen = listener.stats().malformed - before;
    const std::string port = std::to_string(m_trapPort);
    EXPECT_GE(seen, 1000u);
    EXPECT_EQ(trace.CountPrefix("undecodable datagram on trap port " + port + " from 127.0.0.1"),
              5);
    // After the interval the next one is written, the count of the held
    // back ones first (or by the loop's flush, once).
    std::this_thread::sleep_for(std::chrono::milliseconds(10300));
    send(junk[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closesocket(s);
    const std::string summary = "undecodable datagrams on trap port " + port +
                                " from 127.0.0.1: " + std::to_string(seen - 5) +
                                " more such lines in the last 10 s";
    EXPECT_EQ(trace.Count(summary), 1) << summary;
    EXPECT_EQ(trace.CountPrefix("undecodable datagram on trap port " + port + " from 127.0.0.1"),
              6);
}

TEST_F(SnmpTrapTest, AFloodFromThePrinterIsCutToItsRateAndOthersAreServed) {
    // Twenty traps may pass at once and ten more each second after that, small enough figures for
    // 2000 datagrams to exceed them by far.
    core::PrinterBackend& b = Listening({{"trapBurst", "20"}, {"trapRate", "10"}});
    test::TraceCapture trace;
    // 2000 notifications as fast as one socket sends them, from 127.0.0.1.
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_trapPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Message m;
    // A v2 notification has to begin with sysUpTime.0 and snmpTrapOID.0, in that order, so these
    // two are the least it can carry.
    m.pdu.type = PduType::kTrapV2;
    m.pdu.varBinds = {
        {ParseOid("1.3.6.1.2.1.1.3.0"), Value::Unsigned(ValueType::kTimeTicks, 1)},
        {ParseOid("1.3.6.1.6.3.1.1.4.1.0"), Value::ObjectId(ParseOid("1.3.6.1.6.3.1.1.5.1"))}};
    const std::vector<uint8_t> bytes = EncodeMessage(m);
    std::thread flood([&] {
        for (int i = 0; i < 2000; ++i)
            sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                   0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
    // Requests keep being answered meanwhile.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m_probe.Status(b, 3000).result, BackendResult::kOk);
    // The thread uses s, bytes and to by reference, so it must end before the socket is closed and
    // the locals go.
    flood.join();
    closesocket(s);
    // Lets the listener work off what is still queued in the socket before the traps are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t delivered = m_probe.TrapCount(102);
    EXPECT_GE(delivered, 20u);
    // The bound is wide on purpose: 20 + 10 * t reaches 200 only after 18 s.
    EXPECT_LT(delivered, 200u);  // 20 at once, then 10 a second
    const std::string d = b.Describe();
    EXPECT_NE(d.find(" dropped)"), std::string::npos) << d;
    // The leading space matters: " 1980 dropped)" also ends in a zero, but does not contain " 0
    // dropped)".
    EXPECT_EQ(d.find(" 0 dropped)"), std::string::npos) << d;
    EXPECT_TRUE(trace.Contains("trap flood from 127.0.0.1"));
}

TEST_F(SnmpBackendTest, AV1AgentLackingOneStatusObjectIsAskedAgainWithoutIt) {
    // A v1 agent refuses the whole Get (noSuchName) for the one it lacks.
    test::SnmpResponder printer(1);
    // With this object gone the first Get fails as a whole, although the agent has the other two
    // values.
    printer.Erase(oids::kHrPrinterErrorState);
    printer.Set(oids::kHrDeviceStatus, Value::Integer(2));
    printer.Set(oids::kHrPrinterStatus, Value::Integer(4));
    core::PrinterBackend& b =
        Make("snmp://public@127.0.0.1:" + std::to_string(printer.Port(0)), {{"version", "1"}});
    const BackendProbe::Outcome o = m_probe.Status(b, 3000);
    ASSERT_EQ(o.result, BackendResult::kOk);
    formats::PrinterStatus s;
    ASSERT_TRUE(formats::DecodeStatus(o.bytes.data(), o.bytes.size(), &s));
    // Device status 2 is running and printer status 4 is printing, which together give processing.
    // The missing error state counts as no reasons, not as a failed request.
    EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_PROCESSING));
    EXPECT_EQ(s.reasons, 0u);
}

TEST_F(SnmpBackendTest, PollingTurnsStateChangesIntoStateTraps) {
    // A responder whose values change under the poller (snmpd's are fixed).
    test::SnmpResponder printer(1);
    core::PrinterBackend& b = Make("snmp://public@127.0.0.1:" + std::to_string(printer.Port(0)),
                                   {{"timeout", "400"}, {"retries", "0"}});
    core::TrapInterest interest;
    interest.stateChanges = true;
    interest.pollIntervalMs = 250;
    b.SetTrapInterest(interest);
    EXPECT_EQ(b.TrapPort(101).state, static_cast<uint32_t>(QXTRAPPORT_STATE_POLLING));
    EXPECT_EQ(b.TrapPort(101).pollIntervalMs, 250u);
    // Long enough for about three polls at 250 ms. The first poll only sets the state to compare
    // with and must not raise a trap itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(m_probe.TrapCount(101), 0u);  // idle and unchanged: nothing to tell

    // Reasons alone change: toner low while idle.
    printer.Set(oids::kHrPrinterErrorState, Value::Octets(std::string("\x20\x00", 2)));
    auto traps = m_probe.WaitTraps(101, 1, 3000);
    ASSERT_EQ(traps.size(), 1u);
    formats::StateTrap t;
    ASSERT_TRUE(formats::DecodeStateTrap(traps[0].data.data(), traps[0].data.size(), &t));
    EXPECT_EQ(t.previousState, static_cast<uint32_t>(QXSTATE_IDLE));
    EXPECT_EQ(t.state, static_cast<uint32_t>(QXSTATE_IDLE));
    EXPECT_EQ(t.added, QXREASON_TONER_LOW);

    printer.Set(oids::kHrDeviceStatus, Value::Integer(5));
    // Bits count from the top of the first octet: 0x20 is bit 2, low toner, and 0x04 is bit 5,
    // jammed, so 0x24 holds both. The explicit length keeps the zero octet, at which a plain C
    // string would end.
    printer.Set(oids::kHrPrinterErrorState, Value::Octets(std::string("\x24\x00", 2)));  // + jammed
    traps = m_probe.WaitTraps(101, 2, 3000);
    ASSERT_EQ(traps.size(), 2u);
    ASSERT_TRUE(formats::DecodeStateTrap(traps[1].data.data(), traps[1].data.size(), &t));
    EXPECT_EQ(t.previousState, static_cast<uint32_t>(QXSTATE_IDLE));
    EXPECT_EQ(t.state, static_cast<uint32_t>(QXSTATE_STOPPED));
    EXPECT_EQ(t.reasons, QXREASON_MEDIA_JAM | QXREASON_TONER_LOW);
    // reasons is the full set after the change, added only what is new: toner low was already
    // reported by the first trap.
    EXPECT_EQ(t.added, QXREASON_MEDIA_JAM);

    // With a 400 ms time-out and no retries, a single unanswered poll is enough to make the
    // printer unreachable.
    printer.SetSilent(0, true);
    traps = m_probe.WaitTraps(101, 3, 3000);
    ASSERT_EQ(traps.size(), 3u);
    ASSERT_TRUE(formats::DecodeStateTrap(traps[2].data.data(), traps[2].data.size(), &t));
    EXPECT_EQ(t.previousState, static_cast<uint32_t>(QXSTATE_STOPPED));
    EXPECT_EQ(t.state, static_cast<uint32_t>(QXSTATE_UNREACHABLE));
    EXPECT_EQ(b.TrapPort(101).state, static_cast<uint32_t>(QXTRAPPORT_STATE_UNREACHABLE));

    // No interest, no polling: the responder is asked no more.
    b.SetTrapInterest(core::TrapInterest{});
    // The responder answers again, so only the withdrawn interest can keep the polls away.
    printer.SetSilent(0, false);
    // A poll already on its way may still arrive, so it gets 100 ms before the count is taken. The
    // 700 ms after that would have room for at least two more polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t polls = printer.PollTimes()[0].size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(printer.PollTimes()[0].size(), polls);
    EXPECT_EQ(b.TrapPort(101).state, 0u);
}

}  // namespace
}  // namespace zirovu::snmp
