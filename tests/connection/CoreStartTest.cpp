// Core service activity, install mode, the start decision, the start of the
// executable with its command line, and the waits for the receiver and for
// a boot in progress. The core service's objects are made by the test or by
// core_stub.exe; services are registered with Wine's service manager.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreStart.h"
#include "CoreStub.h"
#include "RegistryFixture.h"
#include "TestService.h"
#include "TraceCapture.h"

namespace {

using namespace zirovu;
using zirovu::test::BootableMutexHolder;
using zirovu::test::CoreStub;
using zirovu::test::FakeCoreObjects;
using zirovu::test::RegistrySettings;
using zirovu::test::SharedObjectName;
using zirovu::test::TestService;
using zirovu::test::TraceCapture;

// Two values under this key drive the tests: "Service" decides the install mode and "Path" names
// the executable to start.
constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr char kServiceName[] = "ZirovuTestCore";

// The process ID is the test's own, since the library runs inside the test process. The path
// stands unquoted even when it holds a blank. With an empty path the result is just the fixed
// part, which the length test uses to work out its padding.
std::string ExpectedCommandLine(const std::string& path) {
    return path + " /NonService /PID " + std::to_string(::GetCurrentProcessId());
}

// The trace is shared by a whole test, so the table tests call trace.Mark() in each pass. Their
// exact counts of 1 then cover that pass alone.
class CoreStartTest : public ::testing::Test {
  protected:
    // An empty "Service" value is what selects exe mode; "Path" only says what to start. A failing
    // ASSERT leaves this helper but not the test that called it.
    void UseExeMode(const std::string& path) {
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
        ASSERT_TRUE(registry.SetString(kSvcKey, "Path", path));
    }

    RegistrySettings registry;
    TraceCapture trace;
};

// --- Activity ---

struct ActivityCase {
    const char* name;
    bool receiver;
    int localEvent;  // -1 none, 0 not signalled, 1 signalled
    CoreActivity expected;
    // The word that must follow "Core is " in the closing trace line.
    const char* word;
};

// The receiver is decisive: in the first case the local event is signalled, yet without a receiver
// the core is down. With a receiver, a missing local event and one that is not signalled give the
// same answer.
TEST_F(CoreStartTest, ActivityFollowsReceiverAndLocalSessionEvent) {
    const ActivityCase cases[] = {
        {"no receiver", false, 1, CS_DOWN, "down"},
        {"receiver, signalled local event", true, 1, CS_ACTIVE, "active"},
        {"receiver, local event not signalled", true, 0, CS_ACTIVE_NOT_LOCALLY,
         "active-not-locally"},
        {"receiver, no local event", true, -1, CS_ACTIVE_NOT_LOCALLY, "active-not-locally"},
    };
    for (const ActivityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass, so that objects from one case do not carry over into the next;
        // the last case depends on there being no local event.
        FakeCoreObjects core;
        if (c.receiver) {
            ASSERT_TRUE(core.CreateReceiver());
        }
        // With -1 no event is made at all. With 0 the comparison below yields false, so the event
        // exists but is not signalled.
        if (c.localEvent >= 0) {
            ASSERT_TRUE(core.CreateLocalSessionEvent(c.localEvent == 1));
        }
        trace.Mark();
        EXPECT_EQ(c.expected, GetCoreServicesActivity());
        EXPECT_EQ(1, trace.Count("BEGIN GetCoreServicesActivity"));
        EXPECT_EQ(1, trace.Count(std::string("END GetCoreServicesActivity Core is ") + c.word));
    }
}

TEST_F(CoreStartTest, ActivityIsDownWhenTheActivityMutexCannotBeMade) {
    // An event under the mutex's name makes the creation fail.
    HANDLE squatter = ::CreateEventA(
        nullptr, TRUE, FALSE, SharedObjectName("VarnoBidirectionalService_ActivityMutex").c_str());
    // Windows keeps events and mutexes in one namespace, so a mutex cannot be created under a name
    // that an event already has. The handle stays open until the end because the name lasts only
    // as long as the object.
    ASSERT_NE(nullptr, squatter);
    FakeCoreObjects core;
    // With these two objects the answer would otherwise be CS_ACTIVE, so CS_DOWN can only come
    // from the failed mutex.
    ASSERT_TRUE(core.CreateReceiver());
    ASSERT_TRUE(core.CreateLocalSessionEvent(true));
    EXPECT_EQ(CS_DOWN, GetCoreServicesActivity());
    EXPECT_EQ(1,
              trace.Count("END GetCoreServicesActivity create activityMutex failed!!! = CS_DOWN"));
    ::CloseHandle(squatter);
}

TEST_F(CoreStartTest, AnActivityMutexHeldByAnotherIsAwaitedOnlyABoundedTime) {
    CoreStub stub("receiver");
    UseExeMode(stub.Install("core_stub.exe"));
    FakeCoreObjects core;  // a core service that runs, here and reachable
    ASSERT_TRUE(core.CreateReceiver());
    ASSERT_TRUE(core.CreateLocalSessionEvent(true));
    // Held through a pointer, so that the mutex can be let go in the middle of the test while the
    // other objects live on.
    auto hog = std::make_unique<BootableMutexHolder>("VarnoBidirectionalService_ActivityMutex");
    ASSERT_TRUE(hog->Held());

    const DWORD start = ::GetTickCount();
    // The call runs on a thread of its own so that the test can stop waiting after 10 s. The
    // explicit async policy matters: a deferred task would not run until get(), and wait_for would
    // not report it as ready.
    std::future<CoreStartResult> started =
        std::async(std::launch::async, [] { return StartCoreService(5); });
    const bool ended = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const DWORD took = ::GetTickCount() - start;
    // This has to come before the ASSERT below. A return from there destroys the future first, and
    // the destructor of a future from std::async blocks until its task ends, which an unlimited
    // wait would not do while the mutex is still held.
    hog.reset();  // lets a wait without limit end, so that the test can end
    ASSERT_TRUE(ended) << "the activity check waited without limit";
    EXPECT_EQ(CoreStartResult::ActivityBusy, started.get())
        << "the core counts as down and the try is to be repeated";
    // The lower bound shows that the check did wait for the mutex instead of giving up at once;
    // the upper one shows that the wait is limited.
    EXPECT_GE(took, 2500u);
    EXPECT_LE(took, 8000u);
    EXPECT_EQ(1, trace.Count("END GetCoreServicesActivity activityMutex wait timed out = CS_DOWN"));
    EXPECT_EQ(0, trace.CountPrefix("END GetCoreServicesActivity Core is "));
    EXPECT_TRUE(stub.Starts().empty()) << "nothing is started on a guess";

    // Free again: the same check finds the core service active.
    trace.Mark();
    EXPECT_EQ(CoreStartResult::Reachable, StartCoreService(5));
    EXPECT_EQ(1, trace.Count("END GetCoreServicesActivity Core is active"));
}

// --- Install mode ---

TEST_F(CoreStartTest, InstallModeFromServiceKey) {
    TestService service(kServiceName, SERVICE_DEMAND_START);
    ASSERT_TRUE(service.Created());
    struct {
        const char* name;
        bool key;
        std::string serviceValue;
        CoreInstallMode expected;
    } cases[] = {
        {"no key", false, "", CORE_NOT_INSTALLED},
        {"empty Service", true, "", CORE_EXE_MODE},
        {"Service names nothing installed", true, "ZirovuNoSuchService", CORE_EXE_MODE},
        {"Service installed", true, kServiceName, CORE_SERVICE_MODE},
        {"Service differs in letter case", true, "zirovutestcore", CORE_EXE_MODE},
        {"Service too long to read", true, kServiceName + std::string(300, 'x'), CORE_EXE_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySettings local;
        if (c.key) {
            ASSERT_TRUE(local.SetString(kSvcKey, "Service", c.serviceValue));
        } else {
            ASSERT_TRUE(local.DeleteKey(kSvcKey));
        }
        EXPECT_EQ(c.expected, GetCoreInstallMode());
    }
}

// --- The start decision without a start ---

TEST_F(CoreStartTest, StartDecisionWhenNothingNeedsStarting) {
    TestService service(kServiceName, SERVICE_DEMAND_START);
    ASSERT_TRUE(service.Created());
    CoreStub stub;
    const std::string path = stub.Install("core_stub.exe");
    enum Install { kNone, kExe, kService };
    struct {
        const char* name;
        bool receiver;
        bool localEvent;
        Install install;
        CoreStartResult expected;
        // The trace line the case must leave, or nullptr where none is checked.
        const char* trace;
    } cases[] = {
        {"active here, exe mode", true, true, kExe, CoreStartResult::Reachable, nullptr},
        {"active here, not installed", true, true, kNone, CoreStartResult::Reachable, nullptr},
        {"other session, exe mode", true, false, kExe, CoreStartResult::OtherSession, nullptr},
        {"other session, service mode", true, false, kService, CoreStartResult::Reachable, nullptr},
        {"other session, not installed", true, false, kNone, CoreStartResult::Reachable, nullptr},
        {"down, service mode", false, false, kService, CoreStartResult::ServiceDown,
         "in StartCoreService Core is service mode"},
        {"down, not installed", false, false, kNone, CoreStartResult::NotInstalled,
         "in StartCoreService Core is not correctly installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySettings local;
        if (c.install == kNone) {
            ASSERT_TRUE(local.DeleteKey(kSvcKey));
        }
        // "Path" names a working stub in service mode too, so that a mistaken start would really
        // run and show up in stub.Starts() after the loop.
        if (c.install != kNone) {
            ASSERT_TRUE(local.SetString(kSvcKey, "Path", path));
            ASSERT_TRUE(
                local.SetString(kSvcKey, "Service", c.install == kService ? kServiceName : ""));
        }
        FakeCoreObjects core;
        if (c.receiver) {
            ASSERT_TRUE(core.CreateReceiver());
        }
        if (c.localEvent) {
            ASSERT_TRUE(core.CreateLocalSessionEvent(true));
        }
        trace.Mark();
        EXPECT_EQ(c.expected, StartCoreService(1));
        if (c.trace != nullptr) {
            EXPECT_EQ(1, trace.Count(c.trace));
        }
    }
    EXPECT_TRUE(stub.Starts().empty()) << "nothing may be started";
}

// Exe mode follows from the empty "Service" value alone. A missing or wrong "Path" therefore does
// not change the mode but makes the start itself fail, and the trace line checked in each pass
// shows that the mode was recognised first.
TEST_F(CoreStartTest, ExecutableThatCannotBeStartedGivesMinusFive) {
    struct {
        const char* name;
        bool setPath;
        std::string path;
    } cases[] = {
        {"no Path value", false, ""},
        {"Path names no file", true, "C:\\zirovu-test-missing\\core.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySettings local;
        ASSERT_TRUE(local.SetString(kSvcKey, "Service", ""));
        if (c.setPath) {
            ASSERT_TRUE(local.SetString(kSvcKey, "Path", c.path));
        } else {
            ASSERT_TRUE(local.DeleteValue(kSvcKey, "Path"));
        }
        trace.Mark();
        EXPECT_EQ(CoreStartResult::ExeNotStarted, StartCoreService(1));
        EXPECT_EQ(1, trace.Count("in StartCoreService Core is exe mode"));
    }
}

// --- Starting the executable ---

TEST_F(CoreStartTest, ExeModeStartsPathOnceWithPidCommandLine) {
    CoreStub stub("receiver");
    // A path with a blank: parsed from the command line alone, it would run
    // the shorter path "...\core.exe" first.
    const std::string path = stub.Install("core stub.exe");
    // The decoy gives a wrong parse something to run. Without it, Windows would find no
    // "core.exe", go on to the longer path and start the right file after all, hiding the mistake.
    const std::string decoy = stub.Install("core.exe");
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(decoy.empty());
    UseExeMode(path);

    EXPECT_EQ(CoreStartResult::Reachable, StartCoreService(5));
    // The stub is a separate process, so its record is awaited before it is read.
    ASSERT_TRUE(stub.WaitForStarts(1, 5000));
    auto starts = stub.Starts();
    ASSERT_EQ(1u, starts.size());
    // Windows paths ignore letter case, so the module path may differ from the installed one in
    // that respect.
    EXPECT_EQ(0, _stricmp(path.c_str(), starts[0].module.c_str())) << starts[0].module;
    EXPECT_EQ(ExpectedCommandLine(path), starts[0].commandLine);

    // Running now: a second start decision starts nothing.
    EXPECT_EQ(CoreStartResult::Reachable, StartCoreService(5));
    EXPECT_EQ(1u, stub.Starts().size());
}

TEST_F(CoreStartTest, ReceiverThatNeverAppearsGivesMinusTwo) {
    // This stub runs but makes no receiver, so the start succeeds and only the wait for the
    // receiver fails. The single recorded start shows that the late receiver does not lead to a
    // second try.
    CoreStub stub("exit");
    const std::string path = stub.Install("core_stub.exe");
    UseExeMode(path);
    EXPECT_EQ(CoreStartResult::ReceiverLate, StartCoreService(1));
    ASSERT_TRUE(stub.WaitForStarts(1, 5000));
    EXPECT_EQ(1u, stub.Starts().size());
}

TEST_F(CoreStartTest, CommandLineOfAtMost259Characters) {
    CoreStub stub("exit");
    const size_t fixed = ExpectedCommandLine("").size();
    const size_t dirLength = stub.Directory().size() + 1;  // with the backslash
    // The 6 stands for the characters of "cx" and ".exe". The check keeps the unsigned subtraction
    // for the padding from wrapping below zero. For example, with a fixed part of 22 and a
    // directory of 40 characters the padding is 259 - 22 - 40 - 5 = 192.
    ASSERT_LT(dirLength + 6 + fixed, 259u);
    // "c" + padding + ".exe" so that the whole command line has 259 characters.
    const std::string longest(259 - fixed - dirLength - 5, 'x');
    const std::string fits = stub.Install("c" + longest + ".exe");
    // One character more than the name above, so its command line has 260 characters.
    const std::string tooLong = stub.Install("cx" + longest + ".exe");
    ASSERT_FALSE(fits.empty());
    ASSERT_FALSE(tooLong.empty());
    ASSERT_EQ(259u, ExpectedCommandLine(fits).size());

    // The path that is too long goes first and leaves no start behind: the one start recorded at
    // the end carries the command line of the path that fits.
    UseExeMode(tooLong);
    EXPECT_FALSE(StartCoreExe());
    UseExeMode(fits);
    EXPECT_TRUE(StartCoreExe());
    ASSERT_TRUE(stub.WaitForStarts(1, 5000));
    auto starts = stub.Starts();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(ExpectedCommandLine(fits), starts[0].commandLine);
}

TEST_F(CoreStartTest, BootInProgressStartsNothingAndAwaitsTheReceiver) {
    CoreStub stub("receiver");
    UseExeMode(stub.Install("core_stub.exe"));
    // Held for the whole test, so the boot does not end here; only the receiver can end the wait
    // with success.
    BootableMutexHolder booting;
    ASSERT_TRUE(booting.Held());
    FakeCoreObjects core;
    // The booting core service's receiver appears while the library waits.
    std::thread appear([&] {
        ::Sleep(400);
        core.CreateReceiver();
    });
    CoreStartResult r = StartCoreService(3);
    // Joined before any check, because destroying a thread that is still joinable ends the
    // program, and because the thread uses core.
    appear.join();
    EXPECT_EQ(CoreStartResult::Reachable, r);
    EXPECT_EQ(1, trace.Count("in StartCoreService Core is exe mode"));
    // The stub could have supplied a receiver itself, so the result alone would not show who made
    // it. The empty list of starts does.
    EXPECT_TRUE(stub.Starts().empty());
}

TEST_F(CoreStartTest, AStartTimeoutBeyondTheMillisecondRangeWaitsItsFullLength) {
    // Seconds whose milliseconds pass 2^32: cut to 32 bits they would be a
    // wait of well under a second (704 ms and 408 ms).
    for (uint32_t seconds : {4294968u, 8589935u}) {
        SCOPED_TRACE(seconds);
        CoreStub stub("exit");  // started, but its receiver comes from the test
        UseExeMode(stub.Install("core_stub.exe"));
        // Belongs to one pass, so the second time-out also begins without a receiver.
        FakeCoreObjects core;
        std::thread appear([&] {
            ::Sleep(1200);
            core.CreateReceiver();
        });
        // The receiver comes after 1200 ms, later than either shortened wait would last, so a cut
        // value would give ReceiverLate. The wait ends once the receiver exists; the full 4294968
        // s would be almost 50 days.
        CoreStartResult r = StartCoreService(seconds);
        appear.join();
        EXPECT_EQ(CoreStartResult::Reachable, r);
        EXPECT_TRUE(stub.WaitForStarts(1, 5000));
    }
}

// --- Waits ---

TEST_F(CoreStartTest, WaitForReceiver) {
    // A time-out of 0 still looks once, as the last line shows: an existing receiver is found
    // without any waiting time.
    EXPECT_FALSE(WaitForCoreReceiver(0));
    EXPECT_FALSE(WaitForCoreReceiver(250));
    FakeCoreObjects core;
    ASSERT_TRUE(core.CreateReceiver());
    EXPECT_TRUE(WaitForCoreReceiver(0));
}

TEST_F(CoreStartTest, BootableWaitWithTheMutexFree) {
    EXPECT_EQ(BootWait::NotBooting, WaitForCoreServiceBootable(0)) << "nothing boots, no receiver";
    FakeCoreObjects core;
    ASSERT_TRUE(core.CreateReceiver());
    // A free mutex alone does not mean NotBooting; an existing receiver is reported in preference
    // to it.
    EXPECT_EQ(BootWait::ReceiverExists, WaitForCoreServiceBootable(0));
}

TEST_F(CoreStartTest, BootableWaitWithTheMutexHeld) {
    BootableMutexHolder booting;
    ASSERT_TRUE(booting.Held());
    // An argument of 0 still makes one wait of a second. The receiver is considered after that
    // wait has timed out as well, which is why the same held mutex gives ReceiverExists below.
    EXPECT_EQ(BootWait::StillBooting, WaitForCoreServiceBootable(0)) << "one second, no receiver";
    FakeCoreObjects core;
    ASSERT_TRUE(core.CreateReceiver());
    EXPECT_EQ(BootWait::ReceiverExists, WaitForCoreServiceBootable(0))
        << "timed out, but the receiver exists";
}

TEST_F(CoreStartTest, BootableMutexAbandonedCountsAsFree) {
    // The handle outlives the thread on purpose. It keeps the abandoned mutex in existence; were
    // it closed, the library would create a fresh mutex and the abandoned state would not be met.
    HANDLE taken = nullptr;
    std::thread([&taken] {
        // Taken and never released: the thread's end abandons it.
        taken = ::CreateMutexA(nullptr, TRUE,
                               SharedObjectName("VarnoBidirectionalService_BootableMutex").c_str());
    }).join();
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(BootWait::NotBooting, WaitForCoreServiceBootable(0));
    ::CloseHandle(taken);
}

TEST_F(CoreStartTest, BootableWaitFailsWhenTheMutexCannotBeMade) {
    HANDLE squatter = ::CreateEventA(
        nullptr, TRUE, FALSE, SharedObjectName("VarnoBidirectionalService_BootableMutex").c_str());
    ASSERT_NE(nullptr, squatter);
    // A mutex that cannot be made has a result of its own, so a caller can tell it from a boot
    // that is not in progress.
    EXPECT_EQ(BootWait::NoMutex, WaitForCoreServiceBootable(0));
    EXPECT_EQ(1, trace.Count("in WaitForCoreServiceBootable Create bootable mutex failed"));
    ::CloseHandle(squatter);
}

}  // namespace

// --- The creation of the core's process in a test build ---

#ifdef ZIROVU_TEST_SEAMS
namespace {

using namespace zirovu;

// Fails the creations listed (with their error codes, 0 = created) one
// after the other, and counts them.
struct ScriptedCreations {
    // Static, because the creator is handed over as a plain function pointer and has no object to
    // keep state in. Each case must set both members again.
    static inline std::vector<DWORD> outcomes;
    static inline size_t calls = 0;
    static bool Create(const char*, char*, DWORD* error) {
        // Calls past the end of the list count as created. The closing 0 in the failure cases does
        // the same openly: one try too many would succeed and show in both the result and the
        // count.
        const DWORD outcome = calls < outcomes.size() ? outcomes[calls] : 0;
        ++calls;
        if (outcome == 0) return true;
        *error = outcome;
        return false;
    }
};

// Points ZIROVU_WINE_RUN_LOG at a file of the test's own while it lives:
// beside the launcher's log when the launcher gave one (a path of the Linux
// side, as the launcher passes it), else in the temporary folder.
class OwnLaunchersLog {
  public:
    OwnLaunchersLog() {
        char old[MAX_PATH];
        const DWORD n = ::GetEnvironmentVariableA("ZIROVU_WINE_RUN_LOG", old, sizeof(old));
        // The call returns the length without the terminator when the value fits, and the size
        // needed when it does not. A length below the buffer size therefore means that the value
        // was copied whole.
        if (n > 0 && n < sizeof(old)) old_ = old;
        // The process ID keeps test processes that run at the same time out of each other's log.
        const std::string name = "core-start-log-" + std::to_string(::GetCurrentProcessId());
        if (!old_.empty() && old_[0] == '/') {
            // Everything up to the last slash is kept: "/tmp/run/wine.log" gives "/tmp/run/" plus
            // the new name. Wine shows the Linux root as drive Z:, so the same file can be opened
            // from here with that prefix.
            path_ = old_.substr(0, old_.rfind('/') + 1) + name;
            windowsPath_ = "Z:" + path_;
        } else {
            char dir[MAX_PATH];
            ::GetTempPathA(sizeof(dir), dir);
            path_ = windowsPath_ = std::string(dir) + name;
        }
        ::DeleteFileA(windowsPath_.c_str());
        ::SetEnvironmentVariableA("ZIROVU_WINE_RUN_LOG", path_.c_str());
    }
    // Passing nullptr removes the variable, which restores the state in which none was set.
    ~OwnLaunchersLog() {
        ::SetEnvironmentVariableA("ZIROVU_WINE_RUN_LOG", old_.empty() ? nullptr : old_.c_str());
        ::DeleteFileA(windowsPath_.c_str());
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(windowsPath_.c_str(), "r"),
                                                &std::fclose);
        // No file means that nothing was logged, which is what the cases without a second try
        // expect.
        if (!f) return lines;
        char line[512];
        while (std::fgets(line, sizeof(line), f.get()) != nullptr) lines.emplace_back(line);
        return lines;
    }

  private:
    std::string old_;
    std::string path_;         // as ZIROVU_WINE_RUN_LOG gives it
    std::string windowsPath_;  // the same file, for this process to read
};

struct CreationCase {
    const char* name;
    std::vector<DWORD> outcomes;
    bool started;
    size_t creations;
    std::vector<const char*> logged;  // what each log line holds
};

TEST_F(CoreStartTest, OnlyWinesInternalErrorIsCreatedOnceMoreAndLogged) {
    // In "internal error twice" the first creation fails and logs the rerun, the second fails and
    // logs the giving up, and the third outcome stays unused: two creations, two lines, not
    // started. Any other error in the first place ends the matter after one creation, with nothing
    // logged.
    const CreationCase cases[] = {
        {"created", {0}, true, 1, {}},
        {"file not found", {ERROR_FILE_NOT_FOUND, 0}, false, 1, {}},
        {"access denied", {ERROR_ACCESS_DENIED, 0}, false, 1, {}},
        {"internal error, then created", {ERROR_INTERNAL_ERROR, 0}, true, 2, {"rerun ("}},
        {"internal error twice",
         {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0},
         false,
         2,
         {"rerun (", "gave up ("}},
        {"internal error, then another failure",
         {ERROR_INTERNAL_ERROR, ERROR_FILE_NOT_FOUND, 0},
         false,
         2,
         {"rerun (", "gave up ("}},
    };
    // The file need not exist, since the scripted creator takes the place of the real process
    // creation.
    UseExeMode("C:\\core\\zirovu-core.exe");
    SetCoreProcessCreatorForTesting(&ScriptedCreations::Create);
    for (const CreationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the start and anew for each case. Its constructor deletes a file left over,
        // so the lines read below belong to this case alone.
        OwnLaunchersLog log;
        ScriptedCreations::outcomes = c.outcomes;
        ScriptedCreations::calls = 0;
        EXPECT_EQ(StartCoreExe(), c.started);
        EXPECT_EQ(ScriptedCreations::calls, c.creations);
        const std::vector<std::string> lines = log.Lines();
        // An ASSERT, because the loop below indexes c.logged by the number of lines read.
        ASSERT_EQ(lines.size(), c.logged.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(std::string(" core start: ") + c.logged[i]), std::string::npos)
                << lines[i];
        }
    }
    // The creator is not tied to the fixture, so it is taken out here to keep later tests from
    // getting scripted outcomes.
    SetCoreProcessCreatorForTesting(nullptr);
}

}  // namespace
#endif
