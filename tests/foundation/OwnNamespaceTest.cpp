// A case that runs beside others (no machine lock) is given a namespace of
// its own by the test driver before it starts, and the names the whole
// prefix shares carry it: a real service's service-mode event, raised by a
// case holding the machine lock at the same time, cannot switch this case's
// segments to Global\.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "SvcCheck.h"
#include "TestNamespace.h"

namespace {

using namespace zirovu;

TEST(OwnNamespace, ACaseBesideOthersHasANamespaceOfItsOwn) {
    char value[64] = {};
    ASSERT_GT(::GetEnvironmentVariableA(kTestNamespaceVariable, value, sizeof(value)), 0u)
        << "the test driver gave this case no namespace";
    const std::string own = std::string("case") + std::to_string(::GetCurrentProcessId()) + "-";
    EXPECT_EQ(std::string(value).rfind(own, 0), 0u) << value;

    const std::string suffix = TestNamespaceSuffix();
    EXPECT_EQ(suffix, std::string(".") + value);
    const std::string event = ServiceModeEventName();
    ASSERT_GT(event.size(), suffix.size());
    EXPECT_EQ(event.substr(event.size() - suffix.size()), suffix);
    EXPECT_EQ(event.rfind("Global\\Event_ToCheckServiceMode", 0), 0u);
}

}  // namespace
