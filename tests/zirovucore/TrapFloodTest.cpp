// A printer that floods the core's trap port, end to end: this process loads
// zIROVU.dll, registers for alerts (102) on an SNMP printer of zirovu-core,
// and sends well-formed SNMPv2c notifications to the core's trap port from
// 127.0.0.1, the printer's address. The core passes the burst and then the
// rate of its bound and drops the rest; what it drops is counted for the
// printer in `zirovu-core status`, and that count is exactly what the
// client did not get, also after nobody listens any more.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "RunningCore.h"
#include "core/backends/snmp/SnmpMessage.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

using namespace zirovu::snmp;

constexpr unsigned kStatusChannel = 3;

uint16_t FreeUdpPort() {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::closesocket(s);
    return port;
}

// A printer alert as SNMPv2c sends it: sysUpTime, snmpTrapOID, and the
// alert row's severity and code.
std::vector<uint8_t> AlertNotification(uint32_t n) {
    Message m;
    m.version = kVersion2c;
    m.community = "public";
    m.pdu.type = PduType::kTrapV2;
    m.pdu.requestId = static_cast<int32_t>(n);
    m.pdu.varBinds = {
        {ParseOid("1.3.6.1.2.1.1.3.0"), Value::Unsigned(ValueType::kTimeTicks, n)},
        {ParseOid("1.3.6.1.6.3.1.1.4.1.0"), Value::ObjectId(ParseOid("1.3.6.1.2.1.43.18.2.0.1"))},
        {ParseOid("1.3.6.1.2.1.43.18.1.1.2.1.9"), Value::Integer(4)},
        {ParseOid("1.3.6.1.2.1.43.18.1.1.7.1.9"), Value::Integer(1104)}};
    return EncodeMessage(m);
}

// Every trap of the type queued on the channel.
size_t TakeTraps(int handle, int trapType) {
    size_t n = 0;
    std::vector<uint8_t> buffer(2048);
    for (;;) {
        int len = static_cast<int>(buffer.size());
        if (VQXGetTrapData(handle, trapType, buffer.data(), &len) < 0) return n;
        ++n;
    }
}

// "(<received> received, <dropped> dropped)" of the printer's line in the
// core's status report; false when the line has no trap counts.
bool TrapCounts(const std::string& printer, long* received, long* dropped) {
    const std::string report = RunningCore::Control("status");
    const size_t line = report.find("  " + printer + " [");
    if (line == std::string::npos) return false;
    const size_t end = report.find('\n', line);
    const std::string text = report.substr(line, end - line);
    const size_t at = text.find(" at once (");
    if (at == std::string::npos) return false;
    char* next = nullptr;
    *received = std::strtol(text.c_str() + at + 10, &next, 10);
    if (std::strncmp(next, " received, ", 11) != 0) return false;
    *dropped = std::strtol(next + 11, &next, 10);
    return std::strncmp(next, " dropped)", 9) == 0;
}

struct FloodCase {
    const char* name;
    const char* bound;  // the backend's "trapRate"/"trapBurst" members, or "" (defaults)
    uint32_t rate, burst;
    uint32_t traps;  // sent in batches of 50
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

const FloodCase kCases[] = {
    {"DefaultBound", "", 50, 100, 2000},
    {"ConfiguredBound", ", \"trapRate\": 20, \"trapBurst\": 30", 20, 30, 1000},
};

class TrapFlood : public ::testing::TestWithParam<FloodCase> {
  protected:
    void SetUp() override {
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);
        m_registry.UseShortTimeouts(4000, 1, 10);
    }
    void TearDown() override {
        if (m_initialised) VQXRelease();
        m_core.Stop();
        ::WSACleanup();
    }

    RegistrySettings m_registry;  // restored after the core has ended
    RunningCore m_core;
    bool m_initialised = false;
};

TEST_P(TrapFlood, TrapsOverTheBoundAreDroppedAndCountedForThePrinter) {
    const FloodCase& c = GetParam();
    const uint16_t trapPort = FreeUdpPort();
    ASSERT_NE(0, trapPort);
    // The printer's own SNMP port answers nothing: only its traps matter.
    const std::string json =
        "{ \"graceSeconds\": 30, \"printers\": [ { \"name\": \"Flooder\", \"ports\": "
        "[\"IP_FLOODER\"], \"provider\": \"ProvTraps\", \"backends\": [ { \"uri\": "
        "\"snmp://public@127.0.0.1:" +
        std::to_string(FreeUdpPort()) + "\", \"trapPort\": " + std::to_string(trapPort) +
        ", \"trapAddress\": \"127.0.0.1\"" + c.bound + " } ] } ] }";
    std::string why;
    ASSERT_TRUE(m_core.Start(json, &why)) << why << "\n" << json;
    ASSERT_EQ(QXER_OK, VQXInitialize());
    m_initialised = true;

    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_FLOODER", kStatusChannel);
    ASSERT_GT(handle, 0);
    QXTRAPPORTSETTINGS settings{};
    settings.version = QXTRAPPORT_VERSION;
    settings.size = sizeof settings;
    std::strcpy(settings.label, "flood");
    ASSERT_EQ(0, VQXSetTrapPort(handle, 102, &settings));
    long received = -1, dropped = -1;
    ASSERT_TRUE(WaitUntil([&] { return TrapCounts("Flooder", &received, &dropped); }, 5000))
        << RunningCore::Control("status");
    EXPECT_EQ(0, received);
    EXPECT_EQ(0, dropped);

    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(trapPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ULONGLONG start = ::GetTickCount64();
    for (uint32_t i = 0; i < c.traps; ++i) {
        const std::vector<uint8_t> bytes = AlertNotification(i);
        ASSERT_EQ(
            static_cast<int>(bytes.size()),
            ::sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                     0, reinterpret_cast<sockaddr*>(&to), sizeof to));
        // The next batch once the core has counted this one: a socket
        // buffer that overflows on a loaded machine would lose datagrams
        // before the core ever sees them.
        if (i % 50 == 49 || i + 1 == c.traps) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return TrapCounts("Flooder", &received, &dropped) &&
                           received + dropped == static_cast<long>(i + 1);
                },
                5000))
                << received << " received, " << dropped << " dropped of " << i + 1 << " sent";
        }
    }
    const ULONGLONG elapsedMs = ::GetTickCount64() - start;
    ::closesocket(s);

    // Every datagram was counted once: passed on or dropped.
    ASSERT_EQ(static_cast<long>(c.traps), received + dropped);
    // The burst, then the rate over the time the flood lasted.
    EXPECT_GE(received, static_cast<long>(c.burst));
    EXPECT_LE(received, static_cast<long>(c.burst + c.rate * (elapsedMs + 1000) / 1000));
    // What the core passed on is what the client got, no more and no less.
    size_t taken = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            taken += TakeTraps(handle, 102);
            return taken >= static_cast<size_t>(received);
        },
        5000))
        << taken << " of " << received;
    ::Sleep(200);
    taken += TakeTraps(handle, 102);
    EXPECT_EQ(static_cast<size_t>(received), taken);

    // Nobody listens any more (the client released, its registration
    // went with it): the printer's count stays.
    EXPECT_EQ(QXER_OK, VQXCloseChannel(handle));
    VQXRelease();
    m_initialised = false;
    long after = -1, droppedAfter = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return TrapCounts("Flooder", &after, &droppedAfter) &&
                   RunningCore::Control("status").find("traps on port") == std::string::npos;
        },
        5000))
        << RunningCore::Control("status");
    EXPECT_EQ(dropped, droppedAfter);
    EXPECT_EQ(received, after);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrapFlood, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zirovu::test
