// What a client sends and receives through the real zirovu-core, in both
// ways the core runs: as the executable and as the Windows service that the
// README recommends (where the core makes every mailbox segment, its own and
// its clients'). Client processes of zIROVU.dll (core_client.exe) send every
// size up to the largest the core's mailbox takes and get each echo back in
// pieces cut to their own mailbox, for each ReceiverSize a client may have;
// an answer too large for the client's mailbox comes back as a negative
// result, not as silence; a client that stops reading loses nothing within
// the bounds the README gives (the time the core waits for it, its queue's
// size), and beyond them loses data before answers, each loss counted for
// it in `zirovu-core status`.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "PacketBytes.h"
#include "RegistryFixture.h"
#include "ServiceTestUtil.h"
#include "SimClient.h"
#include "SimulatorTestUtil.h"
#include "common/CoreContract.h"
#include "common/KernelObjects.h"
#include "common/ScopedHandle.h"
#include "common/SvcCheck.h"
#include "common/transport/CMailbox.h"
#include "core/engine/ControlChannel.h"
#include "core/service/ServiceControl.h"
#include "core/service/ServiceRegistration.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

using service::ServiceControl;

constexpr char kSettingsKey[] = "SOFTWARE\\VARNO\\zIROVU";
// The capacity of the core's own receivers (its configuration's default).
constexpr int kCoreReceiverSize = 65536;
constexpr char kOfficePrinter[] = "Office Laser";

// The largest VQXSend the core's provider receiver takes: its capacity less
// MSG_SEND's own fields (type, handle, channel, length: 16 bytes) and the
// provider printer's name with its NUL.
constexpr int kLargestSend = kCoreReceiverSize - 16 - static_cast<int>(sizeof(kOfficePrinter));

enum class Mode { kExecutable, kService };

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::kExecutable ? "Executable" : "Service";
}

// An echoing channel 2 on LPT1:, and a printer whose device ID is larger
// than the default client mailbox.
std::string Printers(const std::string& bigDeviceId, const std::string& extra = "") {
    return R"({ "graceSeconds": 60, )" + extra + R"(
  "printers": [
    { "name": "Office Laser", "ports": ["LPT1:"], "provider": "ProvOffice",
      "backends": [ { "uri": "virtual://office", "deviceId": "MFG:VARNO;MDL:Office;",
        "channels": [ { "chan": 2, "mode": 7 } ] } ] },
    { "name": "Big Printer", "ports": ["LPT2:"], "provider": "ProvBig",
      "backends": [ { "uri": "virtual://big", "deviceId": ")" +
           bigDeviceId + R"(" } ] }
  ] })";
}

std::string CoreExe() {
    return ChildProcess::SiblingProgram("zirovu-core.exe");
}

std::string ClientExe() {
    return ChildProcess::SiblingProgram("core_client.exe");
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string CoreControl(const std::string& command) {
    std::string reply;
    if (!core::ControlChannel::Send(command, &reply, core::kCorePipeName)) reply.clear();
    return reply;
}

bool CoreAnswers() {
    return CoreControl("ping") == "ok";
}

bool WaitFor(bool (*condition)(), DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

// The core in the mode of the test: started by hand as the executable, or
// installed and started as a service of its own name. Stopped (and the
// service removed) when it goes.
class RunningCore {
  public:
    RunningCore(Mode mode, const std::string& config) : m_mode(mode), m_config(config) {}
    ~RunningCore() { Stop(); }

    // Returns "" or what went wrong.
    std::string Start() {
        std::string out;
        if (m_mode == Mode::kExecutable) {
            if (!m_process.Start(CoreExe(), {"--config", m_config, "--grace", "60", "--quiet"},
                                 ChildProcess::Environment({})))
                return "cannot start " + CoreExe();
        } else {
            m_name = UniqueServiceName();
            m_guard = std::make_unique<ServiceGuard>(m_name);
            if (Core({"install", "--demand", "--config", m_config, "--name", m_name}, &out) != 0)
                return "install: " + out;
            if (Core({"start", "--name", m_name, "--timeout", "15000"}, &out) != 0)
                return "start: " + out;
        }
        return WaitFor(CoreAnswers, 10000) ? std::string() : "the core does not answer";
    }

    void Stop() {
        std::string out;
        if (m_mode == Mode::kExecutable) {
            CoreControl("quit");
            if (m_process.WaitForExit(10000) != 0) m_process.Kill();
        } else if (m_guard) {
            const DWORD pid = ServiceControl::Query(m_name).processId;
            Core({"stop", "--name", m_name, "--timeout", "10000"}, &out);
            Core({"uninstall", "--name", m_name}, &out);
            m_guard.reset();
            if (pid != 0 && !ProcessEnds(pid, 10000)) {
                ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
                if (process.IsValid()) ::TerminateProcess(process.Get(), 99);
            }
        }
        WaitFor([] { return !CoreAnswers(); }, 10000);
    }

  private:
    static long Core(const std::vector<std::string>& args, std::string* out) {
        return CapturedProcess::Run(CoreExe(), args, out, 60000);
    }

    Mode m_mode;
    std::string m_config;
    ChildProcess m_process;
    std::string m_name;
    std::unique_ptr<ServiceGuard> m_guard;
};

class CoreData : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        RemoveLeftoverTestServices();
        for (int i = 0; i < 200 && CountProcesses("zirovu-core.exe") != 0; ++i) ::Sleep(50);
        ASSERT_EQ(CountProcesses("zirovu-core.exe"), 0);
        ASSERT_FALSE(CoreAnswers());
        ASSERT_TRUE(registry_.DeleteKey(service::kServiceKeyPath));
        registry_.UseShortTimeouts(4000, 1, 10);
        config_ = dir_.File("printers.json");
    }

    void TearDown() override {
        core_.reset();
        DeleteSettingsTree(service::kServiceKeyPath);
        registry_.Restore();
    }

    // The client's ReceiverSize (absent when `size` is null), written before
    // the core starts or, with `afterStart`, once it runs (the core then
    // knows only the default: it must take each client's mailbox as it is).
    void StartCore(const int32_t* receiverSize, const std::string& json, bool afterStart = false) {
        core_.reset();
        registry_.DeleteValue(kSettingsKey, "ReceiverSize");
        if (receiverSize != nullptr && !afterStart) SetReceiverSize(*receiverSize);
        ASSERT_TRUE(WriteTextFile(config_, json));
        core_ = std::make_unique<RunningCore>(GetParam(), config_);
        const std::string problem = core_->Start();
        ASSERT_EQ(problem, "");
        if (receiverSize != nullptr && afterStart) SetReceiverSize(*receiverSize);
    }

    void SetReceiverSize(int32_t size) {
        ASSERT_TRUE(registry_.SetDword(kSettingsKey, "ReceiverSize", static_cast<uint32_t>(size)));
    }

    RegistrySettings registry_;
    TempDirectory dir_;
    std::string config_;
    std::unique_ptr<RunningCore> core_;
};

TEST_P(CoreData, EverySizeUpToTheLargestComesBackWholeInPiecesThatFitTheClientsMailbox) {
    struct Case {
        const char* what;
        bool set;
        int32_t receiverSize;
        bool afterStart;
        // The most data bytes of one item: the client's mailbox less the
        // 12 bytes of MSG_RECEIVE_DATA's own fields (set after the start, a
        // service's client has the default mailbox the core made for it).
        int largestPiece;
    };
    const std::vector<Case> cases = {
        {"ReceiverSize absent (8192)", false, 0, false, 8180},
        {"ReceiverSize 16384", true, 16384, false, 16372},
        {"ReceiverSize 256 (smaller than the default)", true, 256, false, 244},
        {"ReceiverSize 256, set after the core started", true, 256, true,
         GetParam() == Mode::kService ? 8180 : 244},
        {"ReceiverSize -1 (taken as 8192)", true, -1, false, 8180},
    };
    // One byte, the sizes around one default mailbox, more than two, and
    // the largest the core takes.
    const std::vector<int> sizes = {1, 245, 8165, 8170, 12000, 40000, kLargestSend};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCore(c.set ? &c.receiverSize : nullptr, Printers("MFG:VARNO;MDL:Big;"), c.afterStart);
        std::vector<std::string> steps = {"init", "open", "0", "LPT1:", "2"};
        for (int n : sizes) {
            steps.push_back("echo");
            steps.push_back(std::to_string(n));
        }
        steps.push_back("release");
        std::string out;
        EXPECT_EQ(CapturedProcess::Run(ClientExe(), steps, &out, 120000), 0) << out;
        for (int n : sizes) {
            SCOPED_TRACE(n);
            // "echo <sent> <back> <items> same": every byte back, in at
            // least as many items as the client's mailbox needs.
            const std::string line = "echo " + std::to_string(n) + " " + std::to_string(n) + " ";
            const size_t at = out.find(line);
            ASSERT_NE(at, std::string::npos) << out;
            const int items = std::atoi(out.c_str() + at + line.size());
            EXPECT_GE(items, (n + c.largestPiece - 1) / c.largestPiece) << out;
        }
        // One byte more than the core's mailbox takes is refused at once.
        EXPECT_EQ(CapturedProcess::Run(
                      ClientExe(),
                      {"init", "open", "0", "LPT1:", "2", "echo", std::to_string(kLargestSend + 1)},
                      &out, 60000),
                  6)
            << out;
        EXPECT_TRUE(Contains(out, "echo " + std::to_string(QXER_COMMUNICATION) + " 0 0")) << out;
    }
}

TEST_P(CoreData, AnAnswerTooLargeForTheClientsMailboxIsANegativeResultNotSilence) {
    // 9000 bytes of device ID: more than a default mailbox, less than one
    // of 16384.
    std::string big = "MFG:VARNO;MDL:Big;CMT:";
    while (big.size() < 9000) big += static_cast<char>('a' + big.size() % 26);
    struct Case {
        const char* what;
        bool set;
        int32_t receiverSize;
        bool defaultTimeouts;  // the library's own 60 s, not the tests' 4 s
        int result;
    };
    const std::vector<Case> cases = {
        {"ReceiverSize absent (8192)", false, 0, false, QXER_NOT_AVAILABLE},
        {"ReceiverSize 16384", true, 16384, false, QXER_OK},
        {"ReceiverSize absent, default time-outs", false, 0, true, QXER_NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.defaultTimeouts) {
            registry_.DeleteValue(kSettingsKey, "RequestTimeoutLong");
            registry_.DeleteValue(kSettingsKey, "RequestTimeoutShort");
        }
        StartCore(c.set ? &c.receiverSize : nullptr, Printers(big));
        std::string out;
        const long rc = CapturedProcess::Run(
            ClientExe(), {"init", "devid", "0", "LPT2:", "release"}, &out, 60000);
        // Without the answer the library waits its whole time-out and
        // reports QXER_COMMUNICATION.
        const std::string head = out.substr(0, 200);
        EXPECT_TRUE(Contains(out, "devid " + std::to_string(c.result) + " ")) << head;
        if (c.result == QXER_OK) {
            EXPECT_EQ(rc, 0) << head;
            EXPECT_TRUE(Contains(out, "devid 0 " + big + "\r\n")) << head;
        } else {
            EXPECT_EQ(rc, 2) << head;
        }
    }
}

TEST_P(CoreData, ASlowReaderLosesNothingWithinTheBoundsAndBeyondThemDataGoBeforeAnswers) {
    struct Case {
        const char* what;
        uint32_t queuedBytes;       // the configuration's queuedBytesPerClient
        uint32_t requestTimeoutMs;  // the client's RequestTimeoutLong
        DWORD holdMs;               // the client keeps its own mailbox's mutex
        int requests;               // each answered and echoed
        size_t echoBytes;
        bool everyEcho;  // within the bounds: every echo arrives too
    };
    const std::vector<Case> cases = {
        {"within the bounds: 4 s without reading", 1 << 20, 4000, 4000, 700, 100, true},
        {"beyond the queue of 64 KiB", 65536, 4000, 1500, 200, 1000, false},
        {"beyond the 10 s the core waits", 1 << 20, 20000, 12000, 8, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(registry_.SetDword(kSettingsKey, "RequestTimeoutLong", c.requestTimeoutMs));
        StartCore(nullptr,
                  Printers("MFG:VARNO;MDL:Big;", R"("limits": { "queuedBytesPerClient": )" +
                                                     std::to_string(c.queuedBytes) + " },"));
        const std::string name = "SlowReaderClient";
        SimClient client(name.c_str());
        ASSERT_EQ(client.CreateResult(), 0);
        const std::vector<uint8_t> hello = client.Ask(contract::kCoreServiceReceiver,
                                                      request::Initialize(::GetCurrentProcessId()));
        ASSERT_EQ(hello.size(), 8u);
        ASSERT_EQ(packet_bytes::LoadU32(hello.data() + 4), 0u);
        CKernelMutex mutex;
        ASSERT_EQ(OBJECT_OK,
                  mutex.Open(AddNamePrefix(("Mutex_" + MakeReceiverName(name.c_str())).c_str(),
                                           NAME_SHARED, KIND_SYNC)
                                 .c_str()));
        {
            MutexGuard held = mutex.Acquire(5000);
            ASSERT_TRUE(held.IsHeld());
            for (int i = 0; i < c.requests; ++i)
                ASSERT_NE(
                    client.Send("ProvOffice",
                                request::Send(kOfficePrinter, std::string(c.echoBytes, 'e'), 2, 7)),
                    0u);
            ::Sleep(c.holdMs);
        }
        int answers = 0, echoes = 0;
        SimPacket p;
        while ((answers < c.requests || echoes < c.requests) && client.Next(&p, 3000)) {
            if (p.kind == PACKET_ANSWER)
                ++answers;
            else if (p.bytes.size() >= 4 &&
                     packet_bytes::LoadU32(p.bytes.data()) == MSG_RECEIVE_DATA)
                ++echoes;
        }
        // Every answer, whatever was given up around it.
        EXPECT_EQ(answers, c.requests);
        const std::string status = CoreControl("status");
        if (c.everyEcho) {
            EXPECT_EQ(echoes, c.requests);
            EXPECT_FALSE(Contains(status, "dropped")) << status;
        } else {
            EXPECT_LT(echoes, c.requests);
            // What it lost is counted for it and shown.
            EXPECT_TRUE(Contains(status, name + " pid=" + std::to_string(::GetCurrentProcessId()) +
                                             " client=BasicApi dropped: 0 answers, " +
                                             std::to_string(c.requests - echoes) +
                                             " notifications"))
                << status;
        }
        client.Send(contract::kCoreServiceReceiver, request::Release());
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, CoreData, ::testing::Values(Mode::kExecutable, Mode::kService),
                         ModeName);

}  // namespace
}  // namespace zirovu::test
