// A test case's own namespace (common/TestNamespace.h): the service-mode
// event that a real service raises for the whole prefix does not reach a
// case that has a namespace, which looks only at its own; a value that is
// not a plain name gives no namespace at all.
//
// Holds the machine lock: it raises "Global\Event_ToCheckServiceMode".
// The last case runs two cases of other programs, which take no lock, in a
// namespace of their own while that machine-wide event is signalled: both
// failed so before (a segment looked for under the other prefix: the
// requester's own mailbox not found, a delivery refused).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ScopedHandle.h"
#include "SvcCheck.h"
#include "TestNamespace.h"

namespace {

using namespace zirovu;

const std::string kMachineWide = "Global\\Event_ToCheckServiceMode";

// Sets ZIROVU_TEST_NAMESPACE for the test and puts back what was there.
class NamespaceVariable {
  public:
    explicit NamespaceVariable(const char* value) {
        char old[128];
        DWORD n = ::GetEnvironmentVariableA(kTestNamespaceVariable, old, sizeof(old));
        had_ = n > 0 && n < sizeof(old);
        if (had_) old_ = old;
        ::SetEnvironmentVariableA(kTestNamespaceVariable, value);
    }
    ~NamespaceVariable() {
        ::SetEnvironmentVariableA(kTestNamespaceVariable, had_ ? old_.c_str() : nullptr);
    }

  private:
    bool had_ = false;
    std::string old_;
};

ScopedHandle RaiseSignalled(const std::string& name) {
    return ScopedHandle(::CreateEventA(nullptr, TRUE, TRUE, name.c_str()));
}

TEST(CaseNamespace, AMachineWideServiceModeEventDoesNotReachACaseWithANamespace) {
    NamespaceVariable ns("case17-42");
    ASSERT_EQ(TestNamespaceSuffix(), ".case17-42");
    EXPECT_EQ(ServiceModeEventName(), kMachineWide + ".case17-42");

    ScopedHandle machine = RaiseSignalled(kMachineWide);
    ASSERT_TRUE(machine.IsValid());
    EXPECT_FALSE(IsServiceMode());
    EXPECT_EQ(std::string(GetNamePrefix(NAME_SHARED, KIND_MEMORY)), "Local\\");

    // Its own event counts, as the machine's does for the product.
    ScopedHandle own = RaiseSignalled(ServiceModeEventName());
    ASSERT_TRUE(own.IsValid());
    EXPECT_TRUE(IsServiceMode());
    EXPECT_EQ(std::string(GetNamePrefix(NAME_SHARED, KIND_MEMORY)), "Global\\");
    ASSERT_TRUE(::ResetEvent(own.Get()));
    EXPECT_FALSE(IsServiceMode());
}

TEST(CaseNamespace, WithoutAPlainNameEveryNameIsTheProducts) {
    ScopedHandle machine = RaiseSignalled(kMachineWide);
    ASSERT_TRUE(machine.IsValid());
    const std::string tooLong(49, 'a');
    for (const char* value : {"", "a\\b", "a b", "a.b", "Global\\x", tooLong.c_str()}) {
        SCOPED_TRACE(std::string("namespace \"") + value + "\"");
        NamespaceVariable ns(value);
        EXPECT_EQ(TestNamespaceSuffix(), "");
        EXPECT_EQ(ServiceModeEventName(), kMachineWide);
        EXPECT_TRUE(IsServiceMode());
    }
    const std::string longest(48, 'z');
    NamespaceVariable ns(longest.c_str());
    EXPECT_EQ(TestNamespaceSuffix(), "." + longest);
}

// Sets ZIROVU_TEST_OWN_NAMESPACE for the processes this test starts and
// takes it away again.
class OwnNamespaceForChildren {
  public:
    OwnNamespaceForChildren() { ::SetEnvironmentVariableA("ZIROVU_TEST_OWN_NAMESPACE", "1"); }
    ~OwnNamespaceForChildren() { ::SetEnvironmentVariableA("ZIROVU_TEST_OWN_NAMESPACE", nullptr); }
};

std::string ProgramBesideThisOne(const char* name) {
    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string path = self;
    return path.substr(0, path.find_last_of('\\') + 1) + name;
}

TEST(CaseNamespace, CasesBesideARealServiceKeepTheirSegmentsWhileItsEventIsSignalled) {
    ScopedHandle machine = RaiseSignalled(kMachineWide);
    ASSERT_TRUE(machine.IsValid());
    ASSERT_EQ(::WaitForSingleObject(machine.Get(), 0), WAIT_OBJECT_0);
    OwnNamespaceForChildren ownNamespace;
    const struct {
        const char* program;
        const char* filter;
    } cases[] = {
        {"transport_matching_tests.exe",
         "RequesterMatchingTest.RequestExpiresOneMillisecondAfterItsTimeout"},
        {"zirovu_core_engine_tests.exe",
         "DeliveryHere.ATakenMutexQueuesThePacketWithoutWaitingAndLaterOnesFollowInOrder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        std::string output;
        const long rc = zirovu::test::CapturedProcess::Run(
            ProgramBesideThisOne(c.program), {std::string("--gtest_filter=") + c.filter}, &output,
            60000);
        EXPECT_EQ(rc, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

}  // namespace
