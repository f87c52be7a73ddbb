// A test case's own namespace (common/TestNamespace.h): the service-mode
// event that a real service raises for the whole prefix does not reach a
// case that has a namespace, which looks only at its own; a value that is
// not a plain name gives no namespace at all.
//
// Holds the machine lock: it raises "Global\Event_ToCheckServiceMode".
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
