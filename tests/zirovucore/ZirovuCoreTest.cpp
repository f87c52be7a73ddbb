// zirovu-core end to end with virtual printers: client processes through
// zIROVU.dll (the library starts the core itself), bare transport clients
// for exact answers, a client killed mid-request, the grace-period end, the
// boot, a slow printer beside a quick one, the per-client limits, and that
// no client reaches another's channels or registrations.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "PacketBytes.h"
#include "RegistryFixture.h"
#include "SimClient.h"
#include "SimulatorTestUtil.h"
#include "common/CoreContract.h"
#include "common/KernelObjects.h"
#include "common/SvcCheck.h"
#include "common/transport/CMailbox.h"
#include "common/transport/TransportTypes.h"
#include "core/engine/ControlChannel.h"
#include "core/engine/Hex.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "core/formats/TrapPortBlocks.h"
#include "core/service/ServiceControl.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr char kSettingsKey[] = "SOFTWARE\\VARNO\\zIROVU";
// The provider receiver of ad-hoc printers.
constexpr char kDirectProviderName[] = "ProvDirect";

// Virtual printers: a quick laser with an echoing channel 2 and a periodic
// trap 101; a slow one whose backend blocks the thread that calls it (it
// must not, but a broken one may); one that never answers at all.
std::string Config(const std::string& extra = "", uint32_t slowMs = 2500) {
    return R"({ "graceSeconds": 1, )" + extra + R"(
  "printers": [
    { "name": "Office Laser", "ports": ["LPT1:"], "provider": "ProvOffice",
      "backends": [ { "uri": "virtual://office", "deviceId": "MFG:VARNO;MDL:Office;",
        "channels": [ { "chan": 2, "mode": 7, "status": "10000000" } ],
        "traps": [ { "type": 101, "dataText": "TONER LOW", "everyMs": 100 } ] } ] },
    { "name": "Slow Printer", "ports": ["LPT2:"], "provider": "ProvSlow",
      "backends": [ { "uri": "virtual://slow", "deviceId": "MFG:VARNO;MDL:Slow;",
        "blocksCaller": true, "latencyMs": )" +
           std::to_string(slowMs) + R"(, "channels": [ { "chan": 2, "mode": 3 } ] } ] },
    { "name": "Stuck Printer", "ports": ["LPT3:"], "provider": "ProvStuck",
      "backends": [ { "uri": "virtual://stuck", "latencyMs": 60000, "ignoreTimeouts": true } ] }
  ] })";
}

std::string CoreExe() {
    return ChildProcess::SiblingProgram("zirovu-core.exe");
}

std::string Control(const std::string& command) {
    std::string reply;
    if (!core::ControlChannel::Send(command, &reply, core::kCorePipeName)) reply.clear();
    return reply;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

bool CoreAnswers() {
    return Control("ping") == "ok";
}

// The answer to a request, passing over the notifications that arrive
// meanwhile (periodic traps).
std::vector<uint8_t> AskPast(SimClient& client, const std::string& to,
                             const std::vector<uint8_t>& request) {
    const uint32_t id = client.Send(to, request);
    SimPacket p;
    while (id != 0 && client.Next(&p, 5000)) {
        if (p.kind == PACKET_ANSWER && p.id == id) return p.bytes;
    }
    return {};
}

struct Heard {
    uint32_t kind;
    uint32_t type;
};

// Everything that reaches the client within ms.
std::vector<Heard> Collect(SimClient& client, DWORD ms) {
    std::vector<Heard> out;
    const DWORD start = ::GetTickCount();
    SimPacket p;
    while (::GetTickCount() - start < ms) {
        if (client.Next(&p, 20) && p.bytes.size() >= 4)
            out.push_back(Heard{p.kind, packet_bytes::LoadU32(p.bytes.data())});
    }
    return out;
}

int32_t ResultOf(const std::vector<uint8_t>& answer) {
    return answer.size() >= 8 ? static_cast<int32_t>(packet_bytes::LoadU32(answer.data() + 4))
                              : 0x7FFFFFFF;
}

// Trap-port settings of the published layout (QXTRAPPORTSETTINGS).
std::vector<uint8_t> PublishedSettings(const char* label, uint32_t flags = 0) {
    formats::TrapPortSettings s;
    s.label = label;
    s.flags = flags;
    return formats::EncodeTrapPortSettings(s);
}

// Whether `bytes` hold `part` anywhere.
bool Holds(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// The MSG_TRAP_DATA notifications that reach the client within ms.
std::vector<std::vector<uint8_t>> TrapsWithin(SimClient& client, DWORD ms) {
    std::vector<std::vector<uint8_t>> out;
    const DWORD start = ::GetTickCount();
    SimPacket p;
    while (::GetTickCount() - start < ms) {
        if (client.Next(&p, 20) && p.kind == PACKET_NOTIFICATION && p.bytes.size() >= 4 &&
            packet_bytes::LoadU32(p.bytes.data()) == MSG_TRAP_DATA)
            out.push_back(p.bytes);
    }
    return out;
}

// A printer's raw port for one test, on 127.0.0.1 and a free port. It reads
// nothing until Drain: a connection that is reset before it is read loses
// what it carried, one that is closed gracefully keeps it.
class RawPort {
  public:
    struct Connection {
        SOCKET socket = INVALID_SOCKET;
        std::string bytes;
        bool open = true;
        bool reset = false;
    };

    RawPort() {
        WSADATA data;
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        u_long nonBlocking = 1;
        if (m_listen == INVALID_SOCKET ||
            bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size) != 0 ||
            ioctlsocket(m_listen, FIONBIO, &nonBlocking) != 0)
            return;
        m_port = ntohs(at.sin_port);
    }
    ~RawPort() {
        for (auto& c : m_connections)
            if (c.socket != INVALID_SOCKET) closesocket(c.socket);
        if (m_listen != INVALID_SOCKET) closesocket(m_listen);
        if (m_started) ::WSACleanup();
    }
    uint16_t Port() const { return m_port; }
    std::string Uri() const { return "socket://127.0.0.1:" + std::to_string(m_port); }

    // Takes the connections that came and reads from every open one for ms.
    const std::vector<Connection>& Drain(DWORD ms) {
        const DWORD start = ::GetTickCount();
        do {
            for (SOCKET s; (s = accept(m_listen, nullptr, nullptr)) != INVALID_SOCKET;) {
                u_long nonBlocking = 1;
                ioctlsocket(s, FIONBIO, &nonBlocking);
                Connection c;
                c.socket = s;
                m_connections.push_back(c);
            }
            for (auto& c : m_connections) {
                char buffer[16384];
                while (c.open) {
                    const int n = recv(c.socket, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c.bytes.append(buffer, static_cast<size_t>(n));
                        continue;
                    }
                    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) break;
                    c.open = false;
                    c.reset = n != 0;
                }
            }
            ::Sleep(10);
        } while (::GetTickCount() - start < ms);
        return m_connections;
    }
    size_t OpenCount() const {
        size_t n = 0;
        for (const auto& c : m_connections) n += c.open;
        return n;
    }

  private:
    bool m_started = false;
    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::vector<Connection> m_connections;
};

// The answers of the requests `ids`, by id, gathered within ms.
std::map<uint32_t, std::vector<uint8_t>> AnswersOf(SimClient& client,
                                                   const std::vector<uint32_t>& ids, DWORD ms) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    const DWORD start = ::GetTickCount();
    SimPacket p;
    while (out.size() < ids.size() && ::GetTickCount() - start < ms) {
        if (!client.Next(&p, 50) || p.kind != PACKET_ANSWER) continue;
        if (std::find(ids.begin(), ids.end(), p.id) != ids.end()) out[p.id] = p.bytes;
    }
    return out;
}

class ZirovuCore : public ::testing::Test {
  protected:
    void SetUp() override {
        // A core of an earlier test is gone before this one begins.
        ASSERT_TRUE(WaitFor([] { return !CoreAnswers(); }, 10000));
        m_registry.UseShortTimeouts(4000, 1, 10);
    }
    void TearDown() override {
        Control("quit");
        WaitFor([] { return !CoreAnswers(); }, 5000);
        m_core.Kill();
    }

    void WriteConfig(const std::string& json) {
        m_configPath = m_dir.File("core.json");
        FILE* f = std::fopen(m_configPath.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs(json.c_str(), f);
        std::fclose(f);
    }

    // Starts the core by hand and waits until it has booted.
    void StartCore(const std::string& json, std::vector<std::string> args = {}) {
        WriteConfig(json);
        args.insert(args.begin(), {"--config", m_configPath, "--quiet"});
        ASSERT_TRUE(m_core.Start(CoreExe(), args, ChildProcess::Environment({})));
        ASSERT_TRUE(WaitFor(CoreAnswers, 10000));
    }

    // Lets the library start the core: Path, no Service, the configuration
    // from the registry.
    void PrepareLibraryStart(const std::string& json) {
        WriteConfig(json);
        ASSERT_TRUE(m_registry.SetString(kSvcKey, "Service", ""));
        ASSERT_TRUE(m_registry.SetString(kSvcKey, "Path", CoreExe()));
        ASSERT_TRUE(m_registry.SetString(kSvcKey, "Config", m_configPath));
    }

    bool StartClient(ChildProcess* child, const std::vector<std::string>& steps) {
        return child->Start(ChildProcess::SiblingProgram("core_client.exe"), steps,
                            ChildProcess::Environment({}));
    }

    RegistrySettings m_registry;
    TempDirectory m_dir;
    std::string m_configPath;
    ChildProcess m_core;
};

TEST_F(ZirovuCore, ServesThreeClientProcessesAtOnceAndEndsAfterTheLastHasGone) {
    PrepareLibraryStart(Config());
    // Each: its own device ID, an echo on its own channel, a trap registration.
    ChildProcess clients[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StartClient(
            &clients[i], {"init", "devid", "0", "LPT1:", "open", "0", "LPT1:", "2", "trap", "101",
                          "send", "hello" + std::to_string(i), "wait", "500", "release"}));
    }
    for (auto& c : clients) EXPECT_EQ(0, c.WaitForExit(30000));
    // One core served them all; it ends by itself a grace period later.
    std::string pid = Control("pid");
    ASSERT_FALSE(pid.empty());
    HANDLE core = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
    ASSERT_NE(nullptr, core);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(core, 8000));
    ::CloseHandle(core);
}

TEST_F(ZirovuCore, AKilledClientsStateIsFreedAndTheOthersGoOn) {
    StartCore(Config(), {"--grace", "30"});
    const std::string mark = m_dir.File("registered");
    ChildProcess victim;
    ASSERT_TRUE(StartClient(&victim, {"init", "open", "0", "LPT1:", "2", "trap", "101", "mark",
                                      mark, "send", "x", "wait", "60000"}));
    ASSERT_TRUE(WaitFor([&] { return PathExists(mark); }, 20000));
    ASSERT_TRUE(
        WaitFor([] { return Control("status").find("trap 101") != std::string::npos; }, 5000))
        << Control("status");
    victim.Kill();
    // Its channel and registration are gone within the core's sweep.
    EXPECT_TRUE(
        WaitFor([] { return Control("status").find("trap 101") == std::string::npos; }, 3000))
        << Control("status");
    ChildProcess other;
    ASSERT_TRUE(StartClient(&other, {"init", "devid", "0", "LPT1:", "open", "0", "LPT1:", "2",
                                     "send", "still", "release"}));
    EXPECT_EQ(0, other.WaitForExit(20000));
}

// status --json: the same state as one object with stable keys, for scripts.
TEST_F(ZirovuCore, StatusAsJsonGivesClientsChannelsAndPrintersUnderStableKeys) {
    StartCore(Config(), {"--grace", "30"});
    const std::string mark = m_dir.File("registered");
    ChildProcess client;
    ASSERT_TRUE(StartClient(&client, {"init", "open", "0", "LPT1:", "2", "trap", "101", "mark",
                                      mark, "send", "x", "wait", "60000"}));
    ASSERT_TRUE(WaitFor([&] { return PathExists(mark); }, 20000));
    std::string out;
    ASSERT_EQ(0, CapturedProcess::Run(CoreExe(), {"status", "--json"}, &out, 20000)) << out;
    const nlohmann::json status = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(status.is_object()) << out;
    EXPECT_EQ(status["mode"], "executable");
    EXPECT_EQ(status["configuration"], m_configPath);
    EXPECT_EQ(status["graceSeconds"], 30);
    ASSERT_EQ(status["clients"].size(), 1u) << out;
    EXPECT_EQ(status["clients"][0]["pid"], client.Id());
    EXPECT_EQ(status["clients"][0]["droppedAnswers"], 0);
    ASSERT_EQ(status["channels"].size(), 1u) << out;
    EXPECT_EQ(status["channels"][0]["printer"], "Office Laser");
    EXPECT_EQ(status["channels"][0]["traps"], nlohmann::json::array({101}));
    std::vector<std::string> names;
    for (const auto& p : status["printers"]) names.push_back(p["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Office Laser", "Slow Printer", "Stuck Printer"}));
    EXPECT_EQ(status["printers"][0]["ports"], nlohmann::json::array({"LPT1:"}));
    EXPECT_EQ(status["printers"][0]["foundBy"], "configuration");
    EXPECT_TRUE(status["streams"].contains("pausedNow"));
    EXPECT_TRUE(status["receivers"].is_array());
    // --json belongs to status alone.
    EXPECT_EQ(1, CapturedProcess::Run(CoreExe(), {"reload", "--json"}, &out, 20000)) << out;
    client.Kill();
}

TEST_F(ZirovuCore, StaysUpWhileAClientLivesAndEndsAGraceAfterIt) {
    StartCore(Config(), {"--grace", "1"});
    const std::string mark = m_dir.File("connected");
    ChildProcess client;
    ASSERT_TRUE(StartClient(&client, {"init", "mark", mark, "wait", "2500", "release"}));
    ASSERT_TRUE(WaitFor([&] { return PathExists(mark); }, 20000));
    ::Sleep(1800);  // more than the grace: the client still lives
    EXPECT_TRUE(CoreAnswers());
    EXPECT_EQ(0, client.WaitForExit(20000));
    EXPECT_EQ(0, m_core.WaitForExit(6000)) << "ended by itself after the grace";
}

TEST_F(ZirovuCore, AStarterThatHasNotConnectedKeepsItUpUntilItEnds) {
    ChildProcess starter;
    ASSERT_TRUE(StartClient(&starter, {"wait", "3000"}));
    // Started as the library starts it, for a process that connects late
    // (or never): not ended before that process has gone.
    WriteConfig(Config());
    ASSERT_TRUE(m_core.Start(CoreExe(),
                             {"/NonService", "/PID", std::to_string(starter.Id()), "--config",
                              m_configPath, "--grace", "1", "--quiet"},
                             ChildProcess::Environment({})));
    ASSERT_TRUE(WaitFor(CoreAnswers, 10000));
    ::Sleep(1800);
    EXPECT_TRUE(CoreAnswers()) << "the starter lives and has not connected yet";
    EXPECT_EQ(0, starter.WaitForExit(10000));
    EXPECT_EQ(0, m_core.WaitForExit(6000)) << "ended a grace after its starter";
}

TEST_F(ZirovuCore, InitialiseIsNotReadyYetWhileItBoots) {
    WriteConfig(Config());
    ASSERT_TRUE(m_core.Start(CoreExe(),
                             {"--config", m_configPath, "--boot-delay", "2000", "--quiet"},
                             ChildProcess::Environment({})));
    ASSERT_TRUE(WaitFor([] { return ReceiverExists(contract::kCoreServiceReceiver) == 1; }, 10000));
    {
        SimClient client("BootClient");
        std::vector<uint8_t> answer =
            client.Ask(contract::kCoreServiceReceiver, request::Initialize(7));
        EXPECT_EQ(static_cast<int32_t>(contract::kNotReadyYet), ResultOf(answer));
        // The bootable mutex is held meanwhile.
        HANDLE bootable = ::OpenMutexA(
            SYNCHRONIZE, FALSE, (std::string("Global\\") + contract::kBootableMutex).c_str());
        if (bootable == nullptr)
            bootable = ::OpenMutexA(SYNCHRONIZE, FALSE, contract::kBootableMutex);
        ASSERT_NE(nullptr, bootable);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(bootable, 0));
        ::CloseHandle(bootable);
        ASSERT_TRUE(WaitFor(CoreAnswers, 10000));
        answer = client.Ask(contract::kCoreServiceReceiver, request::Initialize(7));
        EXPECT_EQ(0, ResultOf(answer));
    }
    // And the library waits for the boot by itself.
}

TEST_F(ZirovuCore, ASlowPrinterHoldsUpNoOtherAndAStuckOneIsAnsweredInTime) {
    // The backends get 1.5 s of the clients' 2.5 s; the slow printer takes 1 s.
    m_registry.SetDword(kSettingsKey, "RequestTimeoutLong", 2500);
    StartCore(Config("", 1000));
    SimClient client("SlowTestClient");
    ASSERT_EQ(0, ResultOf(client.Ask(contract::kCoreServiceReceiver, request::Initialize(9))));
    const uint32_t slow = client.Send("ProvSlow", request::DeviceId("Slow Printer"));
    const uint32_t quick = client.Send("ProvOffice", request::DeviceId("Office Laser"));
    ASSERT_NE(0u, slow);
    ASSERT_NE(0u, quick);
    SimPacket first, second;
    ASSERT_TRUE(client.Next(&first, 5000));
    EXPECT_EQ(quick, first.id) << "the quick printer's answer does not wait for the slow one";
    ASSERT_TRUE(client.Next(&second, 5000));
    EXPECT_EQ(slow, second.id);
    EXPECT_EQ(19, ResultOf(second.bytes));  // "MFG:VARNO;MDL:Slow;"

    // A backend that never answers: the core answers by the client's time-out.
    const uint32_t stuck = client.Send("ProvStuck", request::DeviceId("Stuck Printer"));
    SimPacket answer;
    ASSERT_TRUE(client.Next(&answer, 2500));
    EXPECT_EQ(stuck, answer.id);
    EXPECT_EQ(static_cast<int32_t>(0xFF030002u), ResultOf(answer.bytes));
}

TEST_F(ZirovuCore, PerClientLimitsGiveNegativeResults) {
    StartCore(Config(R"("limits": { "channelsPerClient": 1, "trapRegistrationsPerClient": 1 },)"));
    SimClient a("LimitClientA"), b("LimitClientB"), stranger("NeverInitialised");
    ASSERT_EQ(0, ResultOf(a.Ask(contract::kCoreServiceReceiver, request::Initialize(11))));
    ASSERT_EQ(0, ResultOf(b.Ask(contract::kCoreServiceReceiver, request::Initialize(12))));
    const auto settings = PublishedSettings("test 1");
    EXPECT_EQ(
        0, ResultOf(a.Ask(contract::kTrapModuleReceiver,
                          request::SetTrapPort(1, "ProvOffice", "Office Laser", 101, settings))));
    // A second registration on the only channel: refused, not grown.
    EXPECT_EQ(
        static_cast<int32_t>(0xFF030005u),
        ResultOf(AskPast(a, contract::kTrapModuleReceiver,
                         request::SetTrapPort(1, "ProvOffice", "Office Laser", 102, settings))));
    // A second channel: the library never says that it closed one, so the
    // least recently used makes room, its registration with it.
    EXPECT_EQ(1, ResultOf(AskPast(a, "ProvOffice", request::Send("Office Laser", "x", 2, 2))));
    EXPECT_EQ(std::string::npos, Control("status").find("LimitClientA handle 1"))
        << Control("status");
    // Another client has limits of its own.
    EXPECT_EQ(1, ResultOf(b.Ask("ProvOffice", request::Send("Office Laser", "x", 2, 2))));
    // A receiver that never initialised gets nothing.
    EXPECT_EQ(static_cast<int32_t>(0xFF030007u),
              ResultOf(stranger.Ask("ProvOffice", request::Send("Office Laser", "x", 2, 3))));
}

TEST_F(ZirovuCore, AReceiverThatNeverInitialisedIsRefusedEveryRequest) {
    StartCore(Config());
    SimClient stranger("NeverInitialised");
    struct Case {
        const char* what;
        const char* to;
        std::vector<uint8_t> request;
    };
    const Case cases[] = {
        {"resolve", contract::kResolverReceiver, request::Resolve("LPT1:")},
        {"device ID", "ProvOffice", request::DeviceId("Office Laser")},
        {"channels", "ProvOffice", request::Channels("Office Laser")},
        {"status", "ProvOffice", request::Status("Office Laser", 2)},
        {"send", "ProvOffice", request::Send("Office Laser", "x", 2, 3)},
        {"set trap port", contract::kTrapModuleReceiver,
         request::SetTrapPort(3, "ProvOffice", "Office Laser", 101, PublishedSettings("test 1"))},
        {"get trap port", contract::kTrapModuleReceiver,
         request::GetTrapPort(3, "ProvOffice", "Office Laser")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<int32_t>(0xFF030007u), ResultOf(stranger.Ask(c.to, c.request)));
    }
    // Once initialised, the same receiver is served.
    ASSERT_EQ(0, ResultOf(stranger.Ask(contract::kCoreServiceReceiver, request::Initialize(13))));
    EXPECT_EQ(0,
              ResultOf(AskPast(stranger, contract::kResolverReceiver, request::Resolve("LPT1:"))));
    EXPECT_EQ(21, ResultOf(AskPast(stranger, "ProvOffice", request::DeviceId("Office Laser"))));
}

TEST_F(ZirovuCore, ChannelModesAndTrapTypesAreKeptByTheCore) {
    StartCore(R"({ "graceSeconds": 1, "limits": { "trapRegistrationsPerClient": 1 },
  "printers": [
    { "name": "Modes", "ports": ["LPT4:"], "provider": "ProvModes",
      "backends": [ { "uri": "virtual://modes", "deviceId": "MFG:VARNO;MDL:Modes;",
        "channels": [ { "chan": 2, "mode": 7 }, { "chan": 3, "mode": 4, "statusText": "OK" },
                      { "chan": 4, "mode": 1 } ] } ] } ] })");
    SimClient client("ModesClient");
    ASSERT_EQ(0, ResultOf(client.Ask(contract::kCoreServiceReceiver, request::Initialize(14))));
    struct SendCase {
        uint32_t chan;
        int32_t result;
    };
    // Only a channel with the send bit takes data (and echoes it).
    for (const SendCase& c : {SendCase{3, -1}, SendCase{4, -1}, SendCase{5, -1}, SendCase{2, 4}}) {
        SCOPED_TRACE(c.chan);
        EXPECT_EQ(c.result, ResultOf(AskPast(client, "ProvModes",
                                             request::Send("Modes", "data", c.chan, 9))));
    }
    int echoes = 0;
    for (const auto& p : Collect(client, 500)) echoes += p.type == MSG_RECEIVE_DATA;
    EXPECT_EQ(1, echoes) << "only the send on channel 2 reached the printer";

    // Types outside 101-103 are refused and take no room: the one
    // registration allowed is still free for 101 after them.
    for (uint32_t type : {0u, 1u, 100u, 104u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(-1, ResultOf(AskPast(client, contract::kTrapModuleReceiver,
                                       request::SetTrapPort(9, "ProvModes", "Modes", type,
                                                            std::vector<uint8_t>(44, 0)))));
    }
    EXPECT_EQ(0, ResultOf(AskPast(client, contract::kTrapModuleReceiver,
                                  request::SetTrapPort(9, "ProvModes", "Modes", 101,
                                                       std::vector<uint8_t>(44, 0)))));
}

// The library never tells the core that a channel was closed: a program
// that opens, registers and closes a channel per job must run for ever, and
// the core keeps no more of its closed channels than the client may hold.
TEST_F(ZirovuCore, AProgramThatOpensRegistersAndClosesAChannelPerJobRunsForEver) {
    StartCore(Config(), {"--grace", "30"});
    const std::string mark = m_dir.File("jobs-done");
    ChildProcess client;
    ASSERT_TRUE(StartClient(&client, {"init", "jobs", "100", "0", "LPT1:", "2", "mark", mark,
                                      "wait", "3000", "jobs", "3", "0", "LPT1:", "2", "release"}));
    ASSERT_TRUE(WaitFor([&] { return PathExists(mark); }, 20000)) << "a job failed";
    // The client's channels stay within its limit (64), registrations too.
    const std::string status = Control("status");
    size_t channels = 0, traps = 0;
    for (size_t at = status.find(" handle "); at != std::string::npos;
         at = status.find(" handle ", at + 1))
        ++channels;
    for (size_t at = status.find(" trap 101"); at != std::string::npos;
         at = status.find(" trap 101", at + 1))
        ++traps;
    EXPECT_GE(channels, 1u);
    EXPECT_LE(channels, 64u) << status;
    EXPECT_LE(traps, 64u);
    EXPECT_EQ(0, client.WaitForExit(30000));
}

// A process id that names no process is refused; a client whose process
// cannot be opened goes when its mailbox goes, and the executable then
// ends as it does after any last client.
TEST_F(ZirovuCore, ClientsThatCouldNeverBeSeenToEndAreRefusedOrGoWithTheirMailbox) {
    StartCore(Config(), {"--grace", "1"});
    struct Case {
        uint32_t processId;
        int32_t result;
    };
    const Case cases[] = {{0, -1}, {0xFFFFFFFFu, -1}, {0x7FFFFFF1u, 0}};
    std::unique_ptr<SimClient> kept;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        const std::string name = "NoProcess" + std::to_string(i);
        auto client = std::make_unique<SimClient>(name.c_str());
        EXPECT_EQ(cases[i].result, ResultOf(client->Ask(contract::kCoreServiceReceiver,
                                                        request::Initialize(cases[i].processId))));
        EXPECT_EQ(cases[i].result == 0, Control("status").find(name) != std::string::npos)
            << Control("status");
        if (cases[i].result == 0) kept = std::move(client);
    }
    // More refused ones than the core takes clients: a genuine one still gets in.
    for (int i = 0; i < 260; ++i) {
        SimClient flood(("NoProcessFlood" + std::to_string(i)).c_str());
        ASSERT_EQ(-1, ResultOf(flood.Ask(contract::kCoreServiceReceiver,
                                         request::Initialize(i % 2 == 0 ? 0 : 0xFFFFFFFFu))));
    }
    {
        SimClient genuine("GenuineClient");
        EXPECT_EQ(0, ResultOf(genuine.Ask(contract::kCoreServiceReceiver,
                                          request::Initialize(::GetCurrentProcessId()))));
        genuine.Send(contract::kCoreServiceReceiver, request::Release());
        ::Sleep(200);
    }
    // Its mailbox lives: it stays, and so does the core, past the grace.
    ::Sleep(1800);
    EXPECT_NE(std::string::npos, Control("status").find("NoProcess2"));
    kept.reset();
    EXPECT_TRUE(
        WaitFor([] { return Control("status").find("NoProcess2") == std::string::npos; }, 3000));
    EXPECT_EQ(0, m_core.WaitForExit(8000)) << "ended a grace after its last client";
}

// Ad-hoc printers (32 slots for all clients) give their slots back once no
// client uses them.
TEST_F(ZirovuCore, AdHocPrinterSlotsAreGivenBackOnceNoClientUsesThem) {
    StartCore(Config(), {"--grace", "30"});
    SimClient a("AdHocUserA"), b("AdHocUserB");
    ASSERT_EQ(0, ResultOf(a.Ask(contract::kCoreServiceReceiver,
                                request::Initialize(::GetCurrentProcessId()))));
    ASSERT_EQ(0, ResultOf(b.Ask(contract::kCoreServiceReceiver,
                                request::Initialize(::GetCurrentProcessId()))));
    for (uint32_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        const std::string uri = "virtual://adhoc-" + std::to_string(i);
        ASSERT_EQ(0, ResultOf(a.Ask(contract::kResolverReceiver, request::Resolve(uri))));
        // A channel on it: the slot is in use.
        ASSERT_GE(ResultOf(a.Ask(contract::kTrapModuleReceiver,
                                 request::GetTrapPort(i + 1, kDirectProviderName, uri))),
                  0);
    }
    EXPECT_EQ(-1,
              ResultOf(b.Ask(contract::kResolverReceiver, request::Resolve("virtual://adhoc-new"))))
        << "every slot is in use";
    a.Send(contract::kCoreServiceReceiver, request::Release());
    ASSERT_TRUE(
        WaitFor([] { return Control("status").find("AdHocUserA") == std::string::npos; }, 3000));
    // The released channels' streams end on their printers' queues; once
    // that work has run nothing refers to the slots any more (a refused
    // resolve makes nothing, so asking again is harmless).
    ASSERT_TRUE(WaitFor(
        [&] {
            return ResultOf(b.Ask(contract::kResolverReceiver,
                                  request::Resolve("virtual://adhoc-new-0"))) == 0;
        },
        5000));
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string uri = "virtual://adhoc-new-" + std::to_string(i);
        EXPECT_EQ(0, ResultOf(b.Ask(contract::kResolverReceiver, request::Resolve(uri))));
    }
}

// An idle executable ends under the activity mutex, by which the library
// judges whether a core runs: while someone holds it, the core does not
// end; and a client that comes at the end is served, by it or by a core
// started anew, whose receivers' names are free by then.
TEST_F(ZirovuCore, AnIdleCoreEndsOnlyUnderTheActivityMutexAndANewStartIsServed) {
    PrepareLibraryStart(Config());
    StartCore(Config(), {"--grace", "1"});
    CKernelMutex activity;
    ASSERT_EQ(
        OBJECT_OK,
        activity.Open(AddNamePrefix(contract::kActivityMutex, NAME_SHARED, KIND_SYNC).c_str()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitFor(CoreAnswers, 20000));
        MutexGuard held = activity.Acquire(5000);
        ASSERT_TRUE(held.IsHeld());
        ::Sleep(2000);  // twice the grace
        EXPECT_TRUE(CoreAnswers()) << "ended without the activity mutex";
        ChildProcess client;
        ASSERT_TRUE(StartClient(&client, {"init", "devid", "0", "LPT1:", "release"}));
        ::Sleep(200 * round);
        held.Release();
        EXPECT_EQ(0, client.WaitForExit(30000));
    }
}

// A second core that finds one running ends before it makes any object of
// its own: the running core's local-session event keeps its state.
TEST_F(ZirovuCore, ASecondCoreEndsWithoutTouchingTheRunningCoresSessionEvent) {
    StartCore(Config(), {"--grace", "30"});
    const std::string name = AddNamePrefix(contract::kLocalSessionEvent, NAME_LOCAL, KIND_SYNC);
    HANDLE local = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(nullptr, local);
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled);
        if (signalled)
            ::SetEvent(local);
        else
            ::ResetEvent(local);
        std::string out;
        EXPECT_EQ(
            4, CapturedProcess::Run(CoreExe(), {"--config", m_configPath, "--quiet"}, &out, 20000))
            << out;
        EXPECT_EQ(signalled ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT),
                  ::WaitForSingleObject(local, 0));
        EXPECT_TRUE(CoreAnswers());
    }
    ::CloseHandle(local);
}

TEST_F(ZirovuCore, NoClientReachesAnothersChannelsRegistrationsOrData) {
    StartCore(Config());
    SimClient a("IsolationA"), b("IsolationB");
    ASSERT_EQ(0, ResultOf(a.Ask(contract::kCoreServiceReceiver, request::Initialize(21))));
    ASSERT_EQ(0, ResultOf(b.Ask(contract::kCoreServiceReceiver, request::Initialize(22))));
    // The same handle number on both sides: A registers trap 101, B sends.
    ASSERT_EQ(0, ResultOf(a.Ask(contract::kTrapModuleReceiver,
                                request::SetTrapPort(7, "ProvOffice", "Office Laser", 101,
                                                     PublishedSettings("test 3")))));
    ASSERT_EQ(5, ResultOf(AskPast(b, "ProvOffice", request::Send("Office Laser", "for-b", 2, 7))));
    // B hears its echo and no trap; A hears traps and no echo.
    int bTraps = 0, bEchoes = 0, aTraps = 0, aEchoes = 0;
    for (const auto& p : Collect(b, 600)) {
        bTraps += p.type == MSG_TRAP_DATA;
        bEchoes += p.type == MSG_RECEIVE_DATA;
    }
    for (const auto& p : Collect(a, 600)) {
        aTraps += p.type == MSG_TRAP_DATA;
        aEchoes += p.type == MSG_RECEIVE_DATA;
    }
    EXPECT_EQ(1, bEchoes);
    EXPECT_EQ(0, bTraps);
    EXPECT_GT(aTraps, 0);
    EXPECT_EQ(0, aEchoes);
    // Each client's trap-port records are its own.
    EXPECT_EQ(97, ResultOf(AskPast(a, contract::kTrapModuleReceiver,
                                   request::GetTrapPort(7, "ProvOffice", "Office Laser"))));
    EXPECT_EQ(0, ResultOf(AskPast(b, contract::kTrapModuleReceiver,
                                  request::GetTrapPort(7, "ProvOffice", "Office Laser"))));
    // After A releases, nothing more reaches it.
    a.Send(contract::kCoreServiceReceiver, request::Release());
    Collect(a, 400);
    SimPacket p;
    EXPECT_FALSE(a.Next(&p, 500)) << "a trap after the release";

    // A packet that claims to come from a live client of another process
    // (anyone may write into the core's mailboxes and fill in any name)
    // does not take the client's place.
    SimClient victim("VictimClient");
    ASSERT_EQ(0, ResultOf(victim.Ask(contract::kCoreServiceReceiver,
                                     request::Initialize(::GetCurrentProcessId()))));
    ASSERT_EQ(0, ResultOf(victim.Ask(contract::kTrapModuleReceiver,
                                     request::SetTrapPort(3, "ProvOffice", "Office Laser", 101,
                                                          PublishedSettings("test 5")))));
    {
        std::vector<uint8_t> forged = request::Initialize(999);
        std::vector<uint8_t> record(kTransportHeaderSize + forged.size());
        TransportHeader header{};
        header.kind = PACKET_REQUEST;
        std::strcpy(header.from, "VictimClient");
        header.id = 4242;
        header.length = static_cast<uint32_t>(forged.size());
        std::memcpy(record.data(), &header, sizeof(header));
        std::memcpy(record.data() + kTransportHeaderSize, forged.data(), forged.size());
        CMailbox core;
        ASSERT_EQ(MAILBOX_OK,
                  core.OpenForDelivery(MakeReceiverName(contract::kCoreServiceReceiver).c_str(),
                                       NAME_SHARED));
        ASSERT_EQ(MAILBOX_OK, core.Write(record.data(), static_cast<uint32_t>(record.size())));
    }
    SimPacket refusal;
    bool refused = false;
    for (int i = 0; i < 50 && !refused && victim.Next(&refusal, 2000); ++i)
        refused = refusal.kind == PACKET_ANSWER && refusal.id == 4242;
    ASSERT_TRUE(refused);
    EXPECT_EQ(-1, ResultOf(refusal.bytes));
    EXPECT_EQ(97, ResultOf(AskPast(victim, contract::kTrapModuleReceiver,
                                   request::GetTrapPort(3, "ProvOffice", "Office Laser"))));

    // Names from packets are looked up, never opened or run: paths and
    // commands are unknown printers, and no printer comes of them.
    for (const char* name : {"..\\..\\windows\\win.ini", "C:\\windows\\win.ini", "|calc.exe",
                             "file://C:/windows/win.ini", "\\\\\\WITH_UFNAME\\7:..\\x.y\\Office"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(-1, ResultOf(b.Ask(contract::kResolverReceiver, request::Resolve(name))));
    }
    EXPECT_EQ(std::string::npos, Control("status").find("win.ini"));
}

TEST_F(ZirovuCore, ClientsThatHoldTheirOwnMailboxesStallNoOneElse) {
    StartCore(Config());
    // More stalled clients than the core has delivery threads, each with
    // traps coming to it every 100 ms, each holding its own mailbox's mutex.
    std::vector<std::unique_ptr<SimClient>> stalled;
    std::vector<std::unique_ptr<CKernelMutex>> mutexes;
    std::vector<MutexGuard> held;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "StalledClient" + std::to_string(i);
        stalled.push_back(std::make_unique<SimClient>(name.c_str()));
        SimClient& c = *stalled.back();
        ASSERT_EQ(0, ResultOf(c.Ask(contract::kCoreServiceReceiver, request::Initialize(30 + i))));
        ASSERT_EQ(0, ResultOf(c.Ask(contract::kTrapModuleReceiver,
                                    request::SetTrapPort(1, "ProvOffice", "Office Laser", 101,
                                                         PublishedSettings("test 1")))));
        mutexes.push_back(std::make_unique<CKernelMutex>());
        const std::string mutex = AddNamePrefix(("Mutex_" + MakeReceiverName(name.c_str())).c_str(),
                                                NAME_SHARED, KIND_SYNC);
        ASSERT_EQ(OBJECT_OK, mutexes.back()->Open(mutex.c_str()));
        held.push_back(mutexes.back()->Acquire(5000));
        ASSERT_TRUE(held.back().IsHeld());
    }
    ::Sleep(300);  // traps pile up for them
    // Another client is answered by the same trap module meanwhile.
    SimClient lively("LivelyClient");
    ASSERT_EQ(0, ResultOf(lively.Ask(contract::kCoreServiceReceiver, request::Initialize(40))));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, ResultOf(AskPast(lively, contract::kTrapModuleReceiver,
                                      request::GetTrapPort(9, "ProvOffice", "Office Laser"))));
    }
    // Let go: the stalled clients' traps arrive after all.
    held.clear();
    int traps = 0;
    for (const auto& p : Collect(*stalled[0], 800)) traps += p.type == MSG_TRAP_DATA;
    EXPECT_GT(traps, 0);
}

TEST_F(ZirovuCore, ReloadRefusesABrokenFileKeepingWhatRunsAndAppliesAGoodOne) {
    StartCore(Config(), {"--grace", "30"});
    const std::string client = ChildProcess::SiblingProgram("core_client.exe");
    auto deviceId = [&](const char* port) {
        std::string out;
        const long rc =
            CapturedProcess::Run(client, {"init", "devid", "0", port, "release"}, &out, 20000);
        return rc == 0 ? out.substr(out.find("devid 0 ") + 8) : "failed: " + out;
    };
    ASSERT_EQ(deviceId("LPT1:").rfind("MFG:VARNO;MDL:Office;", 0), 0u);

    // A file that does not parse, and one whose backend cannot be made:
    // each is refused with its line, and every printer is served as before.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{\n \"printers\": [\n  { \"name\": \"A\" \n ]\n}", ":4: not valid JSON"},
        {"{\n \"printers\": [\n  { \"name\": \"A\",\n \"provider\": \"P\", \"backends\": [\n"
         "   { \"uri\": \"snmpx://printer\" } ] } ] }",
         ":3: printer \"A\": no backend for \"snmpx://printer\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        WriteConfig(c.first);
        std::string out;
        EXPECT_EQ(2, CapturedProcess::Run(CoreExe(), {"reload"}, &out, 20000));
        EXPECT_NE(std::string::npos, out.find(m_configPath + c.second)) << out;
        EXPECT_NE(std::string::npos, out.find("the running configuration stays")) << out;
        EXPECT_EQ(deviceId("LPT1:").rfind("MFG:VARNO;MDL:Office;", 0), 0u);
        EXPECT_EQ(deviceId("LPT2:").rfind("MFG:VARNO;MDL:Slow;", 0), 0u);
    }

    // The laser stays as it is, the slow and the stuck printers go, a new
    // one comes; an open channel on the kept printer goes on.
    const std::string mark = m_dir.File("opened");
    ChildProcess holder;
    ASSERT_TRUE(StartClient(&holder, {"init", "open", "0", "LPT1:", "2", "mark", mark, "wait",
                                      "3000", "send", "after-reload", "release"}));
    ASSERT_TRUE(WaitFor([&] { return PathExists(mark); }, 20000));
    const std::string config = Config();
    const std::string laser = config.substr(0, config.find("    { \"name\": \"Slow Printer\""));
    WriteConfig(laser +
                R"(    { "name": "Second Laser", "ports": ["LPT4:"], "provider": "ProvSecond",
      "backends": [ { "uri": "virtual://second", "deviceId": "MFG:VARNO;MDL:Second;" } ] }
  ] })");
    std::string out;
    EXPECT_EQ(0, CapturedProcess::Run(CoreExe(), {"reload"}, &out, 20000)) << out;
    EXPECT_NE(std::string::npos, out.find("1 printers kept, 2 removed, 1 added")) << out;
    EXPECT_EQ(deviceId("LPT4:").rfind("MFG:VARNO;MDL:Second;", 0), 0u);
    EXPECT_EQ(deviceId("LPT2:").rfind("failed: ", 0), 0u);
    EXPECT_EQ(0, holder.WaitForExit(20000));
}

TEST(ZirovuCoreCheck, ValidatesAFileWithoutRunningAndNamesTheLineOfAFault) {
    TempDirectory dir;
    struct Case {
        std::string text;
        long exitCode;
        std::string output;
    };
    const std::vector<Case> cases = {
        {Config(), 0, ": ok, 3 printers"},
        {"{\n \"printers\": [\n  { \"name\": \"A\" \n ]\n}", 2, ":4: not valid JSON"},
        {"{\n \"printers\": [\n  { \"name\": \"A\",\n \"provider\": \"P\", \"backends\": [\n"
         "   { \"uri\": \"snmpx://printer\" } ] } ] }",
         2, ":3: printer \"A\": no backend for \"snmpx://printer\""},
        // What the core would not use is refused, not ignored.
        {"{\n \"grceSeconds\": 5,\n \"printers\": [] }", 2,
         ":2: config.grceSeconds is not a known setting"},
        {"{ \"printers\": [],\n \"limits\": {\n  \"client\": 3 } }", 2,
         ":3: config.limits.client is not a known setting"},
        {"{ \"printers\": [\n  { \"name\": \"A\", \"provider\": \"P\",\n  \"prots\": [\"LPT1:\"],\n"
         "   \"backends\": [ { \"uri\": \"virtual://a\" } ] } ] }",
         2, ":3: config.printers[0].prots is not a known setting"},
        {"{ \"printers\": [\n  { \"name\": \"A\", \"provider\": \"P\", \"backends\": [\n"
         "   { \"uri\": \"socket://127.0.0.1:9100\", \"timeoutMs\": 5000 } ] } ] }",
         2,
         ":2: printer \"A\": backend \"socket://127.0.0.1:9100\": option \"timeoutMs\" is not an "
         "option of this backend"},
        {"{ \"printers\": [\n  { \"name\": \"A\", \"provider\": \"P\", \"backends\": [\n"
         "   { \"uri\": \"ipp://127.0.0.1:631/ipp/print\", \"timeout\": \"soon\" } ] } ] }",
         2,
         ":2: printer \"A\": backend \"ipp://127.0.0.1:631/ipp/print\": option \"timeout\" must "
         "be a whole number"},
        {"{ \"printers\": [\n  { \"name\": \"A\", \"provider\": \"P\", \"backends\": [\n"
         "   { \"uri\": \"snmp://127.0.0.1\", \"retries\": true } ] } ] }",
         2, ":2: printer \"A\": backend \"snmp://127.0.0.1\": option \"retries\" must be"},
        {"{ \"printers\": [\n  { \"name\": \"A\", \"provider\": \"P\", \"backends\": [\n"
         "   { \"uri\": \"virtual://a\", \"deviceID\": \"MFG:X;\" } ] } ] }",
         2, ":2: printer \"A\": virtual://a.deviceID is not a known setting"},
        {"{ \"printers\": [\n  { \"name\": \"A\", \"provider\": \"P\", \"ports\": [\"LPT1:\"],\n"
         "   \"backends\": [ { \"uri\": \"virtual://a\" } ] },\n"
         "  { \"name\": \"B\", \"provider\": \"P\", \"ports\": [\"lpt1:\"],\n"
         "   \"backends\": [ { \"uri\": \"virtual://b\" } ] } ] }",
         2, ":4: config.printers[1].ports[0] \"lpt1:\" is already a port of printer \"A\""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const std::string path = dir.File("c" + std::to_string(i) + ".json");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs(cases[i].text.c_str(), f);
        std::fclose(f);
        std::string out;
        EXPECT_EQ(cases[i].exitCode, CapturedProcess::Run(CoreExe(), {"check", path}, &out, 20000));
        EXPECT_NE(std::string::npos, out.find(path + cases[i].output)) << out;
        if (cases[i].exitCode != 0) {
            // Serving with it is refused the same way.
            EXPECT_EQ(2,
                      CapturedProcess::Run(CoreExe(), {"--config", path, "--quiet"}, &out, 20000));
            EXPECT_NE(std::string::npos, out.find(cases[i].output)) << out;
        }
    }
}

TEST_F(ZirovuCore, AClosedChannelsConnectionEndsAtTheClientsNextChannelOnThatPrinter) {
    RawPort port;
    ASSERT_NE(0, port.Port());
    StartCore(R"({ "graceSeconds": 1, "printers": [
    { "name": "Raw", "ports": ["LPT5:"], "provider": "ProvRaw",
      "backends": [ { "uri": ")" +
              port.Uri() + R"(" } ] } ] })");
    SimClient client("RawJobsClient");
    ASSERT_EQ(0, ResultOf(client.Ask(contract::kCoreServiceReceiver,
                                     request::Initialize(::GetCurrentProcessId()))));
    // Open, send, close three times, as a program that opens a channel per
    // job does: the library tells the core nothing of the closes.
    std::vector<std::string> jobs;
    for (uint32_t handle = 1; handle <= 3; ++handle) {
        SCOPED_TRACE(handle);
        jobs.push_back(std::string(40000, static_cast<char>('A' + handle)));
        EXPECT_EQ(40000, ResultOf(AskPast(client, "ProvRaw",
                                          request::Send("Raw", jobs.back(), 2, handle))));
    }
    const auto& connections = port.Drain(1500);
    ASSERT_EQ(3u, connections.size());
    for (size_t i = 0; i < connections.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jobs[i].size(), connections[i].bytes.size());
        EXPECT_TRUE(connections[i].bytes == jobs[i]) << "the job arrived whole";
        EXPECT_EQ(i == 2, connections[i].open) << "only the last channel keeps its connection";
        EXPECT_FALSE(connections[i].reset) << "a job's end is a close, not a reset";
    }
    // The release ends the last one, as gracefully.
    client.Send(contract::kCoreServiceReceiver, request::Release());
    port.Drain(1500);
    EXPECT_EQ(0u, port.OpenCount());
    EXPECT_FALSE(connections[2].reset);
    EXPECT_TRUE(connections[2].bytes == jobs[2]);
}

TEST_F(ZirovuCore, ASendQueuedOnAChannelRetiredMeanwhileOpensNoConnection) {
    RawPort port;
    ASSERT_NE(0, port.Port());
    // The status part blocks the printer's queue for a while: the send
    // that follows waits behind it.
    StartCore(R"({ "graceSeconds": 1, "printers": [
    { "name": "Office Laser", "ports": ["LPT1:"], "provider": "ProvOffice",
      "backends": [ { "uri": "virtual://office", "channels": [ { "chan": 2, "mode": 7 } ] } ] },
    { "name": "Mixed", "ports": ["LPT6:"], "provider": "ProvMixed",
      "backends": [
        { "uri": "virtual://mixed-status", "for": ["status"], "blocksCaller": true,
          "latencyMs": 1500, "channels": [ { "chan": 2, "mode": 4, "statusText": "OK" } ] },
        { "uri": ")" +
              port.Uri() + R"(", "for": ["channels"] } ] } ] })");
    SimClient client("RetiredSendClient");
    ASSERT_EQ(0, ResultOf(client.Ask(contract::kCoreServiceReceiver,
                                     request::Initialize(::GetCurrentProcessId()))));
    const uint32_t status = client.Send("ProvMixed", request::Status("Mixed", 2));
    ::Sleep(200);
    const uint32_t send = client.Send("ProvMixed", request::Send("Mixed", "orphan", 2, 5));
    ::Sleep(300);
    // Handle 5 comes back for another printer while the send still waits.
    const uint32_t reuse = client.Send(contract::kTrapModuleReceiver,
                                       request::GetTrapPort(5, "ProvOffice", "Office Laser"));
    auto answers = AnswersOf(client, {status, send, reuse}, 8000);
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ(static_cast<int32_t>(0xFF030004u), ResultOf(answers[send]))
        << "the send of a retired channel is refused";
    EXPECT_EQ(0u, port.Drain(1000).size()) << "no connection that nobody owns";
}

TEST_F(ZirovuCore, AVirtualPrinterKeepsThePublishedTrapPortPromises) {
    formats::PrinterStatus status;
    status.state = QXSTATE_STOPPED;
    status.reasons = QXREASON_MEDIA_NEEDED;
    status.severity = QXSEVERITY_ERROR;
    status.source = QXSOURCE_VIRTUAL;
    status.message = "Load paper";
    formats::AlertTrap alert;
    alert.source = QXSOURCE_VIRTUAL;
    alert.severity = QXSEVERITY_WARNING;
    alert.reasons = QXREASON_TONER_LOW;
    alert.code = 1101;
    alert.text = "Toner low";
    const std::vector<uint8_t> alertBytes = formats::EncodeAlertTrap(alert);
    StartCore(R"({ "graceSeconds": 1, "printers": [
    { "name": "Promises", "ports": ["LPT7:"], "provider": "ProvPromise",
      "backends": [ { "uri": "virtual://promises", "deviceId": "MFG:VARNO;MDL:Promises;",
        "channels": [ { "chan": 2, "mode": 7, "status": ")" +
              core::ToHex(formats::EncodeStatus(status)) + R"(" } ],
        "traps": [ { "type": 102, "dataHex": ")" +
              core::ToHex(alertBytes) + R"(" } ] } ] } ] })");
    SimClient client("PromiseClient");
    ASSERT_EQ(0, ResultOf(client.Ask(contract::kCoreServiceReceiver,
                                     request::Initialize(::GetCurrentProcessId()))));
    auto Register = [&](uint32_t handle, uint32_t type, const std::vector<uint8_t>& settings) {
        return ResultOf(
            AskPast(client, contract::kTrapModuleReceiver,
                    request::SetTrapPort(handle, "ProvPromise", "Promises", type, settings)));
    };

    // Settings of another version or size are refused; 44 zero bytes are
    // the defaults.
    auto Altered = [](uint16_t version, uint16_t size) {
        std::vector<uint8_t> s = PublishedSettings("altered");
        s[0] = static_cast<uint8_t>(version);
        s[1] = static_cast<uint8_t>(version >> 8);
        s[2] = static_cast<uint8_t>(size);
        s[3] = static_cast<uint8_t>(size >> 8);
        return s;
    };
    struct SettingsCase {
        const char* what;
        std::vector<uint8_t> settings;
        int32_t result;
    };
    const SettingsCase settingsCases[] = {
        {"version 2", Altered(2, 44), -1},
        {"size 40", Altered(1, 40), -1},
        {"version 0 with a size", Altered(0, 44), -1},
        {"bytes of no layout", std::vector<uint8_t>(44, 0x5A), -1},
        {"44 zero bytes", std::vector<uint8_t>(44, 0), 0},
        {"the published layout", PublishedSettings("plain"), 0},
    };
    for (const SettingsCase& c : settingsCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, Register(9, 103, c.settings));
    }

    // QXTRAPPORT_F_INITIAL: the state now, at once, to that registration
    // only; without the flag nothing comes.
    formats::StateTrap now;
    now.previousState = QXSTATE_UNKNOWN;
    now.state = QXSTATE_STOPPED;
    now.reasons = QXREASON_MEDIA_NEEDED;
    now.added = QXREASON_MEDIA_NEEDED;
    now.text = "Load paper";
    struct InitialCase {
        uint32_t handle;
        uint32_t flags;
        size_t traps;
    };
    for (const InitialCase& c : {InitialCase{1, QXTRAPPORT_F_INITIAL, 1}, InitialCase{2, 0, 0},
                                 InitialCase{3, QXTRAPPORT_F_INITIAL, 1}}) {
        SCOPED_TRACE(c.handle);
        ASSERT_EQ(0, Register(c.handle, 101, PublishedSettings("initial", c.flags)));
        const auto traps = TrapsWithin(client, 700);
        ASSERT_EQ(c.traps, traps.size());
        for (const auto& t : traps) {
            EXPECT_TRUE(Holds(t, formats::EncodeStateTrap(now))) << "the state as it is";
            EXPECT_EQ(c.handle, packet_bytes::LoadU32(t.data() + 4 + 16)) << "to its channel";
        }
    }

    // The records are QXTRAPPORTRECORD, the label as registered.
    const std::vector<uint8_t> answer = AskPast(client, contract::kTrapModuleReceiver,
                                                request::GetTrapPort(1, "ProvPromise", "Promises"));
    ASSERT_EQ(static_cast<int32_t>(formats::kTrapPortRecordSize), ResultOf(answer));
    ASSERT_EQ(12u + formats::kTrapPortRecordSize, answer.size());
    formats::TrapPortRecord record;
    ASSERT_TRUE(
        formats::DecodeTrapPortRecord(answer.data() + 12, formats::kTrapPortRecordSize, &record));
    EXPECT_EQ(101u, record.trapType);
    EXPECT_EQ(static_cast<uint32_t>(QXTRAPPORT_STATE_ACTIVE), record.state);
    EXPECT_EQ(static_cast<uint32_t>(QXSOURCE_VIRTUAL), record.source);
    EXPECT_EQ(1u, record.trapsSent);
    EXPECT_EQ("initial", record.label);
    EXPECT_EQ("virtual://promises", record.address);

    // The configured alert is raised once the clients' interest in 102
    // begins, and not again for a later registration.
    ASSERT_EQ(0, Register(4, 102, PublishedSettings("alerts")));
    auto alerts = TrapsWithin(client, 700);
    ASSERT_EQ(1u, alerts.size());
    EXPECT_TRUE(Holds(alerts[0], alertBytes));
    ASSERT_EQ(0, Register(5, 102, PublishedSettings("more alerts")));
    for (const auto& t : TrapsWithin(client, 500))
        ADD_FAILURE() << "a trap of type " << packet_bytes::LoadU32(t.data() + 24) << " to handle "
                      << packet_bytes::LoadU32(t.data() + 20);
}

// install registers nothing with a configuration that check refuses.
TEST(ZirovuCoreCheck, InstallRefusesAConfigurationThatCheckRefuses) {
    TempDirectory dir;
    const std::string path = dir.File("bad.json");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("{\n \"grceSeconds\": 5,\n \"printers\": [] }", f);
    std::fclose(f);
    const std::string name = "zIROVUCheckRefused";
    std::string out;
    const long rc =
        CapturedProcess::Run(CoreExe(), {"install", "--config", path, "--name", name}, &out, 20000);
    const bool registered =
        service::ServiceControl::Query(name).state != service::ServiceState::kNotInstalled;
    if (registered) CapturedProcess::Run(CoreExe(), {"uninstall", "--name", name}, nullptr, 20000);
    EXPECT_EQ(2, rc) << out;
    EXPECT_NE(std::string::npos, out.find(path + ":2: config.grceSeconds is not a known setting"))
        << out;
    EXPECT_FALSE(registered);
}

}  // namespace
}  // namespace zirovu::test
