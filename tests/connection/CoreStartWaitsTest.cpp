// How long and how often the core start waits, and how it starts the core
// service's executable: the start time-out in whole seconds, the n + 1
// one-second waits for a boot in progress, the activity check that waits
// for the activity mutex, the service listing that sees shared-process
// services, and the started process that inherits no handle and leads a
// process group of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "CoreStart.h"
#include "CoreStub.h"
#include "RegistryFixture.h"
#include "SvcCheck.h"
#include "TestService.h"

namespace {

using namespace zirovu;
using zirovu::test::CoreStub;
using zirovu::test::FakeCoreObjects;
using zirovu::test::ReadWholeFile;
using zirovu::test::RegistrySettings;
using zirovu::test::SharedObjectName;
using zirovu::test::TestService;

constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";

// A named mutex held by a thread of its own (a mutex held by the waiting
// thread itself would be re-entered, not waited for) until Release() or,
// when given, until holdMs have passed.
class HeldMutex {
  public:
    explicit HeldMutex(const std::string& name, DWORD holdMs = INFINITE)
        : m_name(name), m_holdMs(holdMs) {
        m_acquired = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = ::CreateThread(nullptr, 0, &HeldMutex::Run, this, 0, nullptr);
        if (m_thread != nullptr) m_held = ::WaitForSingleObject(m_acquired, 5000) == WAIT_OBJECT_0;
    }
    ~HeldMutex() {
        Release();
        ::CloseHandle(m_acquired);
        ::CloseHandle(m_release);
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

    bool Held() const { return m_held; }
    void Release() {
        ::SetEvent(m_release);
        if (m_thread != nullptr) {
            ::WaitForSingleObject(m_thread, INFINITE);
            ::CloseHandle(m_thread);
            m_thread = nullptr;
        }
    }

  private:
    static DWORD WINAPI Run(void* self) {
        auto* holder = static_cast<HeldMutex*>(self);
        HANDLE mutex = ::CreateMutexA(nullptr, TRUE, holder->m_name.c_str());
        if (mutex == nullptr) return 1;
        if (::GetLastError() != ERROR_ALREADY_EXISTS ||
            ::WaitForSingleObject(mutex, 5000) == WAIT_OBJECT_0) {
            ::SetEvent(holder->m_acquired);
            ::WaitForSingleObject(holder->m_release, holder->m_holdMs);
            ::ReleaseMutex(mutex);
        }
        ::CloseHandle(mutex);
        return 0;
    }

    std::string m_name;
    DWORD m_holdMs;
    HANDLE m_thread = nullptr;
    HANDLE m_acquired = nullptr;
    HANDLE m_release = nullptr;
    bool m_held = false;
};

class CoreStartWaitsTest : public ::testing::Test {
  protected:
    void UseExeMode(const std::string& path) {
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
        ASSERT_TRUE(registry.SetString(kSvcKey, "Path", path));
    }

    RegistrySettings registry;
};

// --- The start time-out, in seconds ---

TEST_F(CoreStartWaitsTest, StartTimeoutIsAwaitedInWholeSeconds) {
    CoreStub stub("exit");  // started, but it never makes the receiver
    UseExeMode(stub.Install("core_stub.exe"));

    // No receiver: the whole second is waited for before -2.
    const DWORD begin = ::GetTickCount();
    EXPECT_EQ(CoreStartResult::ReceiverLate, StartCoreService(1));
    EXPECT_GE(::GetTickCount() - begin, 950u) << "a start time-out of 1 s ended early";

    // A receiver that comes 700 ms after the start is within a time-out of
    // 2 s (and far outside 200 ms).
    FakeCoreObjects core;
    std::thread appear([&core] {
        ::Sleep(700);
        core.CreateReceiver();
    });
    const CoreStartResult r = StartCoreService(2);
    appear.join();
    EXPECT_EQ(CoreStartResult::Reachable, r) << "the receiver appeared within the start time-out";
    ASSERT_TRUE(stub.WaitForStarts(2, 5000));
}

// --- The boot wait: n + 1 waits of a second ---

TEST_F(CoreStartWaitsTest, BootableWaitMakesNPlusOnePassesOfASecond) {
    // n = 1: two one-second waits, then -2. A boot that ends 2.6 s after the
    // start of the wait is not seen: a third or fourth pass would see the
    // mutex free and report 1.
    HeldMutex booting(SharedObjectName("VarnoBidirectionalService_BootableMutex"), 2600);
    ASSERT_TRUE(booting.Held());
    const DWORD begin = ::GetTickCount();
    EXPECT_EQ(BootWait::StillBooting, WaitForCoreServiceBootable(1));
    const DWORD elapsed = ::GetTickCount() - begin;
    EXPECT_GE(elapsed, 1950u) << "fewer than two one-second waits";
    booting.Release();

    // n = 0 with a boot that ends during the only wait: the mutex is taken
    // and released at once, nothing boots any more.
    HeldMutex shortBoot(SharedObjectName("VarnoBidirectionalService_BootableMutex"), 300);
    ASSERT_TRUE(shortBoot.Held());
    EXPECT_EQ(BootWait::NotBooting, WaitForCoreServiceBootable(0));
}

// --- The activity check waits for the activity mutex ---

TEST_F(CoreStartWaitsTest, ActivityIsJudgedOnlyOnceTheActivityMutexIsFree) {
    // Another party holds the activity mutex while the core service's
    // objects come into being: the check must see them, judged after it got
    // the mutex, not the state from before.
    HeldMutex holder(SharedObjectName("VarnoBidirectionalService_ActivityMutex"));
    ASSERT_TRUE(holder.Held());
    std::atomic<int> result{-1};
    std::thread check([&result] { result = GetCoreServicesActivity(); });
    ::Sleep(300);
    EXPECT_EQ(-1, result.load()) << "the check ran while the activity mutex was held";
    FakeCoreObjects core;
    ASSERT_TRUE(core.CreateReceiver());
    ASSERT_TRUE(core.CreateLocalSessionEvent(true));
    holder.Release();
    check.join();
    EXPECT_EQ(CS_ACTIVE, result.load());
}

// --- The service listing covers both kinds of Win32 service ---

TEST_F(CoreStartWaitsTest, ServicesSharingAProcessAreFoundToo) {
    struct {
        const char* name;
        DWORD type;
    } cases[] = {
        {"ZirovuTestOwnProcess", SERVICE_WIN32_OWN_PROCESS},
        {"ZirovuTestSharedProcess", SERVICE_WIN32_SHARE_PROCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestService service(c.name, SERVICE_DEMAND_START,
                            "C:\\zirovu-test\\does-not-exist\\service.exe", c.type);
        ASSERT_TRUE(service.Created());
        EXPECT_TRUE(IsServiceInstalled(c.name));
        RegistrySettings local;
        ASSERT_TRUE(local.SetString(kSvcKey, "Service", c.name));
        EXPECT_EQ(CORE_SERVICE_MODE, GetCoreInstallMode());
    }
}

// --- The started process: no inherited handle, a process group of its own ---

TEST_F(CoreStartWaitsTest, StartedCoreInheritsNoHandleAndLeadsItsOwnProcessGroup) {
    CoreStub stub("exit");
    // An inheritable event of the starter: a core service started with
    // inherited handles could set it through the same handle value.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE probe = ::CreateEventA(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, probe);
    char value[32];
    std::snprintf(value, sizeof(value), "%lx",
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(probe)));
    const std::string traits = stub.Directory() + "\\traits.txt";
    ::SetEnvironmentVariableA("ZIROVU_CORE_STUB_PROBE", value);
    ::SetEnvironmentVariableA("ZIROVU_CORE_STUB_TRAITS", traits.c_str());
    UseExeMode(stub.Install("core_stub.exe"));

    EXPECT_TRUE(StartCoreExe());
    const bool started = stub.WaitForStarts(1, 5000);
    ::SetEnvironmentVariableA("ZIROVU_CORE_STUB_PROBE", nullptr);
    ::SetEnvironmentVariableA("ZIROVU_CORE_STUB_TRAITS", nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(probe, 0))
        << "the core service inherited the starter's handles";
    EXPECT_EQ("group=1", ReadWholeFile(traits)) << "no process group of its own";
    ::CloseHandle(probe);
    ::DeleteFileA(traits.c_str());
}

}  // namespace
