// The namespace prefix of shared names: the whole rule on a system with
// sessions (Wine has them), the service-mode event that moves shared memory
// to Global\, and a system without sessions imitated through the seam.
//
// Holds the machine lock: "Global\Event_ToCheckServiceMode" is a fixed name.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ScopedHandle.h"
#include "SvcCheck.h"

namespace {

using namespace zirovu;

constexpr const char* kServiceModeEvent = "Event_ToCheckServiceMode";

class Namespace : public ::testing::Test {
  protected:
    void TearDown() override { SetSessionIdFunctionForTesting(true, nullptr); }

    // Makes the service-mode event under `name` (manual reset).
    static ScopedHandle MakeEvent(const std::string& name, bool signalled) {
        return ScopedHandle(::CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE, name.c_str()));
    }
};

struct PrefixCase {
    int32_t mode;
    int32_t kind;
    const char* withoutServiceMode;
    const char* inServiceMode;
};

// Modes 0 (plain), 1 (shared), 2 (own session) and other values; kinds 1
// (mutex/event), 2 (memory) and other values.
const PrefixCase kPrefixTable[] = {
    {0, 1, "", ""},
    {0, 2, "", ""},
    {1, 1, "Global\\", "Global\\"},
    {1, 2, "Local\\", "Global\\"},
    {1, 0, "Global\\", "Global\\"},
    {1, 3, "Global\\", "Global\\"},
    {2, 1, "Local\\", "Local\\"},
    {2, 2, "Local\\", "Local\\"},
    {3, 2, "Local\\", "Local\\"},
    {-1, 1, "Local\\", "Local\\"},
};

void ExpectPrefixes(bool serviceMode) {
    for (const auto& c : kPrefixTable) {
        const std::string expected = serviceMode ? c.inServiceMode : c.withoutServiceMode;
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(GetNamePrefix(c.mode, c.kind), expected);
        EXPECT_EQ(AddNamePrefix("QXReceiver@CoreService", c.mode, c.kind),
                  expected + "QXReceiver@CoreService");
    }
}

TEST_F(Namespace, WithSessionsAndNoServiceModeEvent) {
    ASSERT_TRUE(IsSessionSupported());
    ScopedHandle probe(::OpenEventA(SYNCHRONIZE, FALSE, "Global\\Event_ToCheckServiceMode"));
    ASSERT_FALSE(probe.IsValid()) << "a core service in service mode runs in this prefix";
    EXPECT_FALSE(IsServiceMode());
    ExpectPrefixes(false);
}

TEST_F(Namespace, ServiceModeEventMovesSharedMemoryToGlobalOnlyWhileSignalled) {
    ScopedHandle event = MakeEvent(std::string("Global\\") + kServiceModeEvent, false);
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(IsServiceMode());  // there, but not signalled
    ExpectPrefixes(false);

    ASSERT_TRUE(::SetEvent(event.Get()));
    EXPECT_TRUE(IsServiceMode());
    ExpectPrefixes(true);

    // Asked anew each time: no cached answer survives the reset.
    ASSERT_TRUE(::ResetEvent(event.Get()));
    EXPECT_FALSE(IsServiceMode());
    EXPECT_EQ(std::string(GetNamePrefix(1, 2)), "Local\\");
}

TEST_F(Namespace, WithSessionsTheUnprefixedEventDoesNotCount) {
    ScopedHandle local = MakeEvent(kServiceModeEvent, true);
    ASSERT_TRUE(local.IsValid());
    EXPECT_FALSE(IsServiceMode());
    EXPECT_EQ(std::string(GetNamePrefix(1, 2)), "Local\\");
}

TEST_F(Namespace, WithoutSessionsEveryPrefixIsEmpty) {
    SetSessionIdFunctionForTesting(false, nullptr);
    EXPECT_FALSE(IsSessionSupported());
    // Even in service mode: no sessions, no prefixes.
    ScopedHandle plain = MakeEvent(kServiceModeEvent, true);
    ASSERT_TRUE(plain.IsValid());
    ASSERT_TRUE(IsServiceMode());
    for (const auto& c : kPrefixTable) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(std::string(GetNamePrefix(c.mode, c.kind)), "");
        EXPECT_EQ(AddNamePrefix("Mutex_QXReceiver@TCM", c.mode, c.kind), "Mutex_QXReceiver@TCM");
    }
}

TEST_F(Namespace, WithoutSessionsServiceModeLooksAtTheUnprefixedName) {
    SetSessionIdFunctionForTesting(false, nullptr);
    // Only the Global\ event is signalled: not what this system looks at.
    ScopedHandle global = MakeEvent(std::string("Global\\") + kServiceModeEvent, true);
    EXPECT_FALSE(IsServiceMode());

    ScopedHandle plain = MakeEvent(kServiceModeEvent, true);
    ASSERT_TRUE(plain.IsValid());
    EXPECT_TRUE(IsServiceMode());
    ASSERT_TRUE(::ResetEvent(plain.Get()));
    EXPECT_FALSE(IsServiceMode());
}

DWORD g_askedFor = 0;
int g_calls = 0;

BOOL WINAPI SessionOf(DWORD pid, DWORD* session) {
    g_askedFor = pid;
    ++g_calls;
    *session = 3;
    return TRUE;
}

BOOL WINAPI SessionFails(DWORD, DWORD*) {
    ++g_calls;
    return FALSE;
}

TEST_F(Namespace, SessionsFlagIsTheLookupsSuccessForThisProcessComputedOnce) {
    g_calls = 0;
    SetSessionIdFunctionForTesting(true, &SessionOf);
    EXPECT_TRUE(IsSessionSupported());
    EXPECT_TRUE(IsSessionSupported());
    EXPECT_EQ(std::string(GetNamePrefix(2, 1)), "Local\\");
    EXPECT_EQ(g_askedFor, ::GetCurrentProcessId());
    EXPECT_EQ(g_calls, 1);

    g_calls = 0;
    SetSessionIdFunctionForTesting(true, &SessionFails);
    EXPECT_FALSE(IsSessionSupported());
    EXPECT_FALSE(IsSessionSupported());
    EXPECT_EQ(std::string(GetNamePrefix(1, 1)), "");
    EXPECT_EQ(g_calls, 1);

    // Back to the real lookup in KERNEL32.DLL.
    SetSessionIdFunctionForTesting(true, nullptr);
    EXPECT_TRUE(IsSessionSupported());
}

}  // namespace
