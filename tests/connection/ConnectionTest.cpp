// VQXInitialize and VQXRelease through zIROVU.dll against the core-service
// simulator: the library starts the simulator itself in executable mode, the
// initialise request and its answers, the retries, the failure codes of the
// start decision, and the release counting.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreStub.h"
#include "ProcessCommandLine.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "TestService.h"
#include "TraceCapture.h"
#include "include/zIROVU.h"

namespace {

using zirovu::test::BootableMutexHolder;
using zirovu::test::CoreStub;
using zirovu::test::ProcessCommandLine;
using zirovu::test::RegistrySettings;
using zirovu::test::Simulator;
using zirovu::test::TestService;
using zirovu::test::TraceCapture;

// Drives the library's exported calls and compares three views of the same run: the returned code,
// the requests the simulator recorded, and the library's trace lines. The fixture shortens the
// time-outs, then a test sets up the core service it needs: a running simulator, one the library
// has to start, a stub, or none. Settings and faults must be in place before VQXInitialize, which
// runs start decision, request and retries in one call. The initialise count lives in the library,
// so a new request needs a release down to 0 first.
constexpr char kSettingsKey[] = "SOFTWARE\\VARNO\\zIROVU";
constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr uint32_t MSG_INITIALIZE = 0x10010001;
constexpr uint32_t MSG_RELEASE = 0x10010002;

// Too short a buffer gives 0, which looks like a real zero, so check the size first where 0 is
// expected. With 28 bytes, offset 24 is the last that fits (24 + 4 = 28).
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

std::vector<Simulator::Request> RequestsOfType(Simulator& sim, uint32_t type) {
    std::vector<Simulator::Request> out;
    for (auto& r : sim.Requests())
        if (r.type == type) out.push_back(r);
    return out;
}

// Members are destroyed in reverse order, so the registry settings outlive the simulator that was
// started with them.
class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override { registry.UseShortTimeouts(3000, 1, 5); }

    // The simulator runs, started by the test; the library finds it active.
    void StartSimulator(std::vector<std::string> args = {}) {
        ASSERT_TRUE(registry.SetString(kSvcKey, "Path", Simulator::ExePath()));
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
        ASSERT_TRUE(sim.Start(std::move(args)));
    }

    RegistrySettings registry;
    Simulator sim;
    TraceCapture trace;
};

// The count goes 0, 1, 2, 1, 0, with an extra release at 0 before and after. One of the two
// initialise calls and one of the four releases send a request.
TEST_F(ConnectionTest, InitializeStartsTheCoreExecutableAndCountsReleases) {
    ASSERT_TRUE(sim.PrepareLibraryStart(registry));
    EXPECT_EQ(0, VQXRelease()) << "before any VQXInitialize";

    ASSERT_EQ(0, VQXInitialize());
    ASSERT_TRUE(sim.Attach());
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, sim.ProcessId());
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(Simulator::ExePath() + " /NonService /PID " + std::to_string(::GetCurrentProcessId()),
              ProcessCommandLine(process));
    ::CloseHandle(process);

    EXPECT_EQ(0, VQXInitialize()) << "a second call only counts";
    auto inits = RequestsOfType(sim, MSG_INITIALIZE);
    ASSERT_EQ(1u, inits.size());
    const std::vector<uint8_t>& init = inits[0].bytes;
    // Asserted before the reads below, which reach up to the last byte: process ID at 4, a 16-byte
    // name at 8, the flag at 24 (24 + 4 = 28).
    ASSERT_EQ(28u, init.size());
    EXPECT_EQ(::GetCurrentProcessId(), U32At(init, 4));
    EXPECT_EQ(std::string("BasicApi\0\0\0\0\0\0\0\0", 16),
              std::string(init.begin() + 8, init.begin() + 24));
    EXPECT_EQ(0u, U32At(init, 24)) << "no first-start flag outside service mode";
    EXPECT_EQ("CoreService", inits[0].receiver);

    EXPECT_EQ(0, VQXRelease());  // 2 -> 1: nothing is sent
    EXPECT_EQ(0, VQXRelease());  // 1 -> 0: MSG_RELEASE
    ASSERT_TRUE(sim.WaitForRequests(MSG_RELEASE, 1, 3000));
    EXPECT_EQ(0, VQXRelease());  // 0: nothing
    ::Sleep(100);
    // WaitForRequests proves that one release came, not that no other follows; the pause above
    // gives a surplus one time to arrive.
    auto releases = RequestsOfType(sim, MSG_RELEASE);
    ASSERT_EQ(1u, releases.size()) << "only the step from 1 to 0 sends";
    EXPECT_EQ(4u, releases[0].bytes.size());
    EXPECT_EQ(1, trace.Count("in RUVazav::ReleaseAPIResources"));
}

TEST_F(ConnectionTest, CoreStartedByTheLibraryEndsWithItsClient) {
    ASSERT_TRUE(sim.PrepareLibraryStart(registry));
    // Made before the client starts, so the name exists during its whole run; the child inherits
    // no handles.
    HANDLE exitEvent = ::CreateEventA(nullptr, TRUE, FALSE, "ZirovuConnClientExit");
    ASSERT_NE(nullptr, exitEvent);
    std::string program = zirovu::test::ChildProcess::SiblingProgram("conn_client.exe");
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);

    // EXPECT rather than ASSERT: leaving here would skip SetEvent and the cleanup, and the client
    // would be left behind.
    EXPECT_TRUE(sim.Attach());
    HANDLE core =
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, sim.ProcessId());
    if (core != nullptr) {
        EXPECT_EQ(Simulator::ExePath() + " /NonService /PID " + std::to_string(pi.dwProcessId),
                  ProcessCommandLine(core));
        ::CloseHandle(core);
    }
    ::SetEvent(exitEvent);
    // Preset to failure, so a failed GetExitCodeProcess cannot pass as success. A client that
    // hangs is terminated with 1.
    DWORD clientExit = 1;
    if (::WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0)
        ::TerminateProcess(pi.hProcess, 1);
    ::GetExitCodeProcess(pi.hProcess, &clientExit);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(exitEvent);
    EXPECT_EQ(0u, clientExit) << "VQXInitialize in the client";
    EXPECT_TRUE(sim.WaitForExit(5000)) << "the core service outlived its client";
}

TEST_F(ConnectionTest, InitializeAnswerResults) {
    StartSimulator();
    const struct {
        const char* fault;
        int expected;
        const char* tryLine;
    } cases[] = {
        {"MSG_INITIALIZE result=5", 0, "in APIInitilaize Try=0 (cannot retry)"},
        {"MSG_INITIALIZE result=-1", QXER_NOT_INITIALIZED,
         "in APIInitilaize Try=-13 (cannot retry)"},
        {"MSG_INITIALIZE malformed", QXER_NOT_INITIALIZED,
         "in APIInitilaize Try=-13 (cannot retry)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.ClearFaults());
        ASSERT_TRUE(sim.SetFault(c.fault));
        // Requests and trace start afresh for each case: cases two and three expect the same try
        // line, so without the mark the third would count two.
        sim.ClearRequests();
        trace.Mark();
        EXPECT_EQ(c.expected, VQXInitialize());
        EXPECT_EQ(1, sim.CountRequests(MSG_INITIALIZE)) << "no retry";
        EXPECT_EQ(1, trace.Count(c.tryLine));
        // Brings the count back to 0; otherwise the next case would merely raise it and send no
        // request.
        if (c.expected == 0) {
            EXPECT_EQ(0, VQXRelease());
        }
    }
    // The answer that does not decode is traced and dumped.
    EXPECT_EQ(1, trace.Count("in TryToInitialize decode error"));
    EXPECT_EQ(1, trace.CountPrefix("DUMP "));
}

TEST_F(ConnectionTest, BootingCoreIsAwaitedAndAskedAgain) {
    StartSimulator();
    // times=1 confines the refusal to the first request, so the second try gets the normal answer.
    ASSERT_TRUE(sim.SetFault("MSG_INITIALIZE times=1 result=0xF0010004"));
    EXPECT_EQ(0, VQXInitialize());
    EXPECT_EQ(2, sim.CountRequests(MSG_INITIALIZE));
    EXPECT_EQ(1, trace.Count("in TryToInitialize WaitForCoreServiceBootable enter..."));
    EXPECT_EQ(1, trace.Count("in TryToInitialize WaitForCoreServiceBootable=2"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-13 (can retry)"));
    // The refused try was fast: a pause of a second before the next.
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try Wait 1sec"));
}

// The refusal comes from the start decision, before a request is sent, and the single try line
// shows that the loop does not repeat it.
TEST_F(ConnectionTest, CoreOfAnotherSessionInExeModeIsRefused) {
    StartSimulator({"--no-local-session"});
    EXPECT_EQ(QXER_OTHER_SESSION, VQXInitialize());
    EXPECT_EQ(0, sim.CountRequests(MSG_INITIALIZE));
    EXPECT_EQ(1, trace.Count("in TryToInitialize StartCoreService=-3"));
    EXPECT_EQ(1, trace.CountPrefix("in APIInitilaize Try ["));
}

// The last call shows that other functions refuse as well after a failed initialise.
TEST_F(ConnectionTest, NotInstalledCoreIsNotRetried) {
    ASSERT_TRUE(registry.DeleteKey(kSvcKey));
    EXPECT_EQ(QXER_NOT_INITIALIZED, VQXInitialize());
    EXPECT_EQ(1, trace.Count("in TryToInitialize StartCoreService=-6"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-13 (cannot retry)"));
    unsigned char id[64];
    int length = sizeof(id);
    EXPECT_EQ(QXER_NOT_INITIALIZED, VQXGetDeviceID(0, "LPT1:", id, &length));
}

TEST_F(ConnectionTest, StoppedOnDemandServiceIsNotRetried) {
    // Registered but not started: the caller gets a code of its own for this, not the general
    // QXER_NOT_INITIALIZED.
    TestService service("ZirovuTestCore", SERVICE_DEMAND_START);
    ASSERT_TRUE(service.Created());
    ASSERT_TRUE(registry.SetString(kSvcKey, "Service", service.Name()));
    EXPECT_EQ(QXER_SERVICE_STOPPED, VQXInitialize());
    EXPECT_EQ(1, trace.Count("in TryToInitialize StartCoreService=-4"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-20 (cannot retry)"));
}

TEST_F(ConnectionTest, ReceiverThatNeverAppearsIsRetriedForTheRetryTime) {
    CoreStub stub("exit");
    ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
    ASSERT_TRUE(registry.SetString(kSvcKey, "Path", stub.Install("core_stub.exe")));
    ASSERT_TRUE(registry.SetDword(kSettingsKey, "CoreStartTimeout", 1));
    ASSERT_TRUE(registry.SetDword(kSettingsKey, "InitRetryTimeout", 1));

    EXPECT_EQ(QXER_NOT_INITIALIZED, VQXInitialize());
    // Each try waits a second for the receiver; more than one whole second
    // must have passed before the loop gives up.
    const int tries = trace.CountPrefix("in APIInitilaize Try [");
    // After the first try about one second has gone, which is not more than the limit of 1, so a
    // second try follows. The exact number depends on timing, hence the comparisons with tries
    // below.
    EXPECT_GE(tries, 2);
    EXPECT_EQ(tries, trace.Count("in TryToInitialize StartCoreService=-2"));
    EXPECT_EQ(tries, trace.Count("in APIInitilaize Try=-13 (can retry)"));
    EXPECT_EQ(0, trace.Count("in APIInitilaize Try Wait 1sec")) << "slow tries need no pause";
    // The stub exits without making a receiver, so every try finds the core down and starts it
    // again.
    EXPECT_TRUE(stub.WaitForStarts(static_cast<size_t>(tries), 5000));
}

TEST_F(ConnectionTest, AnActivityMutexHeldByAnotherEndsATryThatIsThenRepeated) {
    StartSimulator();
    // The fixture's one second would be used up by the first blocked try; the loop has to last
    // beyond the release at 4 s.
    ASSERT_TRUE(registry.SetDword(kSettingsKey, "InitRetryTimeout", 30));
    auto hog = std::make_unique<BootableMutexHolder>("VarnoBidirectionalService_ActivityMutex");
    ASSERT_TRUE(hog->Held());
    // The holder lets go while the library retries.
    std::thread letGo([&] {
        ::Sleep(4000);
        hog.reset();
    });
    const int32_t r = VQXInitialize();
    letGo.join();
    EXPECT_EQ(0, r);
    // The first wait for the mutex runs out before 4 s and ends its try with -7; the second try
    // gets the mutex once the holder lets go. The blocked try sends nothing, hence one request.
    EXPECT_EQ(1, trace.Count("in TryToInitialize StartCoreService=-7"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-13 (can retry)"));
    EXPECT_EQ(2, trace.CountPrefix("in APIInitilaize Try ["));
    EXPECT_EQ(1, sim.CountRequests(MSG_INITIALIZE));
    EXPECT_EQ(0, VQXRelease());
}

// Relies on no earlier service-mode initialise in this process, which would have used up the flag.
// The release to 0 in between makes the second call send a request.
TEST_F(ConnectionTest, FirstStartFlagGoesOnceInServiceMode) {
    StartSimulator({"--service-mode"});
    ASSERT_EQ(0, VQXInitialize());
    ASSERT_EQ(0, VQXRelease());
    ASSERT_TRUE(sim.WaitForRequests(MSG_RELEASE, 1, 3000));
    ASSERT_EQ(0, VQXInitialize());
    auto inits = RequestsOfType(sim, MSG_INITIALIZE);
    ASSERT_EQ(2u, inits.size());
    EXPECT_EQ(1u, U32At(inits[0].bytes, 24));
    EXPECT_EQ(0u, U32At(inits[1].bytes, 24)) << "at most once per process";
    EXPECT_EQ(0, VQXRelease());
}

TEST_F(ConnectionTest, WithoutItsOwnReceiverTheLibraryCannotConnect) {
#ifdef _WIN64
    GTEST_SKIP() << "a 64-bit process maps a mailbox of almost 2 GiB; the failure needs the "
                    "32-bit address space and is checked by the 32-bit build";
#endif
    StartSimulator();
    // A mailbox of almost 2 GiB cannot be mapped in a 32-bit process: the
    // requester is not created.
    ASSERT_TRUE(registry.SetDword(kSettingsKey, "ReceiverSize", 0x7FFFFF00u));
    // The size is 256 bytes short of 2 GiB. The simulator is running, so the failure comes from
    // the library's own side.
    EXPECT_EQ(QXER_NOT_INITIALIZED, VQXInitialize());
    EXPECT_EQ(1, trace.Count("in CClientDll::Create failed"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-13 (cannot retry)"));
    EXPECT_EQ(0, sim.CountRequests(MSG_INITIALIZE));
}

}  // namespace
