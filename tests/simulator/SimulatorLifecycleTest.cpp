// The simulator's named objects, its boot, service mode, and how it starts
// and ends.
#include <gtest/gtest.h>

#include <windows.h>

#include "CMailbox.h"
#include "CoreStart.h"
#include "PacketTypes.h"
#include "RegistryFixture.h"
#include "ScopedHandle.h"
#include "SimClient.h"
#include "Simulator.h"
#include "SimulatorTestUtil.h"
#include "SvcCheck.h"

namespace zirovu::test {
namespace {

std::string Shared(const char* name) {
    return AddNamePrefix(name, NAME_SHARED, KIND_SYNC);
}

const std::string kActivity = "VarnoBidirectionalService_ActivityMutex";
const std::string kBootable = "VarnoBidirectionalService_BootableMutex";

// Opens the mutex and never creates it, so a null handle means that the simulator did not make it.
// The caller owns the handle.
HANDLE OpenMutexNamed(const std::string& name) {
    return ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, Shared(name.c_str()).c_str());
}

// -1 absent, 0 not signalled, 1 signalled.
int LocalSessionEventState() {
    // This name is made with NAME_LOCAL, unlike those from Shared, so the event is looked for
    // under the local prefix.
    std::string name =
        AddNamePrefix("VarnoBidirectionalService_LocalSessionEvent", NAME_LOCAL, KIND_SYNC);
    ScopedHandle event(::OpenEventA(SYNCHRONIZE, FALSE, name.c_str()));
    if (!event.IsValid()) return -1;
    // A timeout of 0 reads the state without waiting for it to change.
    return ::WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

// The options to start with, and what LocalSessionEventState must then return.
struct SessionCase {
    std::vector<std::string> args;
    int localSession;
};

TEST(SimulatorObjects, MakeTheNamedObjectsAsTold) {
    const std::vector<SessionCase> cases = {
        {{}, 1},
        {{"--local-session-unsignalled"}, 0},
        {{"--no-local-session"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("default") : c.args[0]);
        // Built inside the loop, so that each case has a simulator process of its own.
        Simulator sim;
        ASSERT_TRUE(sim.Start(c.args));
        EXPECT_EQ(c.localSession, LocalSessionEventState());
        EXPECT_EQ(1, ReceiverExists("CoreService"));
        EXPECT_EQ(1, ReceiverExists("Resolver"));
        EXPECT_EQ(1, ReceiverExists("TCM"));
        EXPECT_EQ(1, ReceiverExists("ProvNetwork"));
        EXPECT_FALSE(IsServiceMode());
        // Neither the activity mutex nor the bootable mutex is held.
        for (const auto& name : {kActivity, kBootable}) {
            ScopedHandle mutex(OpenMutexNamed(name));
            ASSERT_TRUE(mutex.IsValid()) << name;
            // WAIT_OBJECT_0 means that this thread now owns the mutex, which is why it is released
            // right after. An abandoned mutex would fail here.
            EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(mutex.Get(), 0)) << name;
            ::ReleaseMutex(mutex.Get());
        }
        sim.Stop();
        EXPECT_FALSE(sim.IsRunning());
        // The names must be gone before the next pass starts a simulator that makes the same ones.
        EXPECT_EQ(0, ReceiverExists("CoreService"));
    }
    // The local-session event can be switched while it runs.
    Simulator sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ("ok", sim.Control("local-session unsignalled"));
    EXPECT_EQ(0, LocalSessionEventState());
    ASSERT_EQ("ok", sim.Control("local-session signalled"));
    EXPECT_EQ(1, LocalSessionEventState());
}

TEST(SimulatorBoot, HoldsTheBootableMutexAndAnswersNotReadyYet) {
    Simulator sim;
    // The boot has to last longer than the two checks that follow, which expect to find it still
    // going on.
    ASSERT_TRUE(sim.Start({"--boot-delay", "1500"}));
    SimClient client;
    ScopedHandle bootable(OpenMutexNamed(kBootable));
    ASSERT_TRUE(bootable.IsValid());
    // The wait of 0 ms times out because the simulator holds the mutex while it boots.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(bootable.Get(), 0));
    EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).U32(0xF0010004).Get(),
              client.Ask("CoreService", request::Initialize()));

    // The wait the library makes: once the mutex is free, it is ready.
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(bootable.Get(), 10000));
    ::ReleaseMutex(bootable.Get());
    // The same request that got 0xF0010004 during the boot now gets 0.
    EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).I32(0).Get(),
              client.Ask("CoreService", request::Initialize()));
}

TEST(SimulatorBoot, LateReceiversExistBeforeTheBootEnds) {
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--late-receivers", "--boot-delay", "300"}));
    ScopedHandle bootable(OpenMutexNamed(kBootable));
    ASSERT_TRUE(bootable.IsValid());
    DWORD wait = ::WaitForSingleObject(bootable.Get(), 10000);
    // Both results give this thread the mutex; WAIT_ABANDONED means that the owning thread ended
    // without releasing it. Either way the receiver must already exist.
    ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED);
    // Whoever gets the mutex finds the receiver: no second copy is started.
    EXPECT_EQ(1, ReceiverExists("CoreService"));
    ::ReleaseMutex(bootable.Get());
}

TEST(SimulatorServiceMode, CreatesTheClientsGlobalSegmentBeforeAnswering) {
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--service-mode"}));
    ASSERT_TRUE(IsServiceMode());
    // Created now, the client's mailbox has a mutex and an event only.
    SimClient client;
    ASSERT_EQ(0, client.CreateResult());
    // In service mode the memory of a receiver is looked up under Global\, by its full receiver
    // name.
    const std::string segment = std::string("Global\\") + MakeReceiverName(SimClient::kName);
    EXPECT_EQ(nullptr, ::OpenFileMappingA(FILE_MAP_READ, FALSE, segment.c_str()));

    // The 55 and the 1 sent here are the pid and the first-start flag that the "clients" command
    // lists below.
    EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).I32(0).Get(),
              client.Ask("CoreService", request::Initialize(55, 1)));
    // Ask has returned, so the answer has already come through; the mapping must exist by now and
    // no wait is needed.
    ScopedHandle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, segment.c_str()));
    ASSERT_TRUE(mapping.IsValid());
    // Twelve bytes cover the three 32-bit fields read below: total, head and tail.
    ScopedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 12));
    ASSERT_TRUE(view.IsValid());
    const auto* header = static_cast<const uint32_t*>(view.Get());
    EXPECT_EQ(8192u + 44 + 20, header[0]);  // total
    EXPECT_EQ(0u, header[1]);               // head: the answer has been read
    EXPECT_EQ(0u, header[2]);               // tail
    EXPECT_NE(std::string::npos,
              sim.Control("clients").find("pid=55\tclient=BasicApi\tfirst-start=1"));

    // The simulator's own receivers live in Global\ segments too.
    ScopedHandle own(::OpenFileMappingA(FILE_MAP_READ, FALSE,
                                        ("Global\\" + MakeReceiverName("CoreService")).c_str()));
    EXPECT_TRUE(own.IsValid());
    sim.Stop();
    // The mode must end with the simulator, because the names that later tests use depend on it.
    EXPECT_FALSE(IsServiceMode());
}

TEST(SimulatorLifetime, EndsWhenTheStartingProcessEnds) {
    std::string exe = Simulator::ExePath();
    // The child program lies beside the simulator: the path is kept up to and including its last
    // backslash. With no backslash, npos + 1 is 0 and the bare name is left.
    std::string child = exe.substr(0, exe.find_last_of('\\') + 1) + "sim_idle_child.exe";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes the command line as a non-const pointer, so it gets a writable copy
    // with its own NUL.
    std::vector<char> line(child.begin(), child.end());
    line.push_back('\0');
    ASSERT_TRUE(::CreateProcessA(child.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &si, &pi));
    ScopedHandle process(pi.hProcess), thread(pi.hThread);

    Simulator sim;
    // The result is only kept here and asserted after the child has been terminated, so that a
    // failed start does not leave the child running.
    bool started = sim.Start({"/PID", std::to_string(pi.dwProcessId)});
    // A control client that never sends its command does not hold it up.
    ScopedHandle silent(::CreateFileA(Simulator::kControlPipe, GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ::TerminateProcess(process.Get(), 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(silent.IsValid());
    // Starts at 1, so that the 0 expected below can only come from WaitForExit.
    DWORD code = 1;
    ASSERT_TRUE(sim.WaitForExit(10000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0, ReceiverExists("CoreService"));
}

TEST(SimulatorLifetime, TheLibraryStartsItWithItsOwnProcessId) {
    RegistrySettings registry;
    // The 5 differs from the usual result 0, so getting it back shows that this configuration was
    // read.
    Simulator sim(R"({"initializeResult": 5, "printers": []})");
    ASSERT_TRUE(sim.PrepareLibraryStart(registry));
    // The library must be in the mode where it launches a program itself; PrepareLibraryStart has
    // to come before this.
    ASSERT_EQ(CORE_EXE_MODE, GetCoreInstallMode());
    ASSERT_EQ(CoreStartResult::Reachable, StartCoreService(10));
    // The library launched the process, not sim, so sim has to attach before IsRunning and Stop
    // can apply to it.
    ASSERT_TRUE(sim.Attach());
    EXPECT_TRUE(sim.IsRunning());
    {
        // The inner block closes the client's endpoint before the simulator is stopped.
        SimClient client;
        // The configuration came through the environment.
        EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).I32(5).Get(),
                  client.Ask("CoreService", request::Initialize()));
    }
    sim.Stop();
    EXPECT_FALSE(sim.IsRunning());
    EXPECT_EQ(0, ReceiverExists("CoreService"));
}

}  // namespace
}  // namespace zirovu::test
