// The questions asked of the service manager (is a service installed under
// exactly this name, does it start automatically) and the install mode of
// the core service that rests on them and on the "vQXSvc" registry key.
//
// Holds the machine lock: services and HKLM are shared by the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreStart.h"
#include "RegistryFixture.h"
#include "SvcCheck.h"
#include "TestService.h"
#include "TraceCapture.h"

namespace {

using namespace zirovu;
using zirovu::test::RegistrySettings;
using zirovu::test::TestService;
using zirovu::test::TraceCapture;

const char kServiceKeyPath[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";

TEST(ServiceCheck, InstalledMatchesTheExactNameOnly) {
    // The service manager itself compares names without regard to case, so merely opening the
    // service would accept "zirovutestcore". The check has to compare the spelling itself, and
    // must refuse a name one character shorter or longer.
    TestService service("ZirovuTestCore", SERVICE_DEMAND_START);
    ASSERT_TRUE(service.Created());
    EXPECT_TRUE(IsServiceInstalled("ZirovuTestCore"));
    EXPECT_FALSE(IsServiceInstalled("zirovutestcore"));
    EXPECT_FALSE(IsServiceInstalled("ZIROVUTESTCORE"));
    EXPECT_FALSE(IsServiceInstalled("ZirovuTestCor"));
    EXPECT_FALSE(IsServiceInstalled("ZirovuTestCore2"));
    EXPECT_FALSE(IsServiceInstalled(""));
}

TEST(ServiceCheck, InstalledFindsServicesBeyondTheFirstBufferful) {
    // Enough services with long names that the 2048-byte listing needs
    // several rounds.
    std::vector<std::unique_ptr<TestService>> services;
    // Every service stays owned until the test ends, so all thirty exist together while the names
    // are looked up.
    std::vector<std::string> names;
    // The names alone take 1310 bytes with their NULs: ten of 43 and twenty of 44. A status record
    // of at least 36 bytes for each adds 1080, which together exceeds 2048 even before display
    // names are counted.
    for (int i = 0; i < 30; ++i) {
        names.push_back("ZirovuTestServiceWithAQuiteLongNameNumber" + std::to_string(i));
        services.push_back(std::make_unique<TestService>(names.back(), SERVICE_DEMAND_START));
        ASSERT_TRUE(services.back()->Created()) << names.back();
    }
    for (const auto& name : names) EXPECT_TRUE(IsServiceInstalled(name.c_str())) << name;
    // Number 30 is one past the last created. A search that fails has to go through the whole
    // listing and still come to an end.
    EXPECT_FALSE(IsServiceInstalled("ZirovuTestServiceWithAQuiteLongNameNumber30"));
}

TEST(ServiceCheck, AutoStartByStartType) {
    TestService automatic("ZirovuTestAuto", SERVICE_AUTO_START);
    TestService demand("ZirovuTestDemand", SERVICE_DEMAND_START);
    TestService disabled("ZirovuTestDisabled", SERVICE_DISABLED);
    // A configuration larger than the first 2048-byte buffer.
    TestService large("ZirovuTestLargeConfig", SERVICE_AUTO_START,
                      "C:\\zirovu-test\\" + std::string(3000, 'd') + "\\service.exe");
    ASSERT_TRUE(automatic.Created() && demand.Created() && disabled.Created() && large.Created());
    // Capture starts once the services exist, so that it covers the four queries alone.
    TraceCapture trace;
    // The answer has three values: 1 for automatic start, 0 for any other start type, and -1 when
    // the service cannot be opened, as the next test shows.
    EXPECT_EQ(IsServiceAutoStart("ZirovuTestAuto"), 1);
    EXPECT_EQ(IsServiceAutoStart("ZirovuTestDemand"), 0);
    EXPECT_EQ(IsServiceAutoStart("ZirovuTestDisabled"), 0);
    EXPECT_EQ(IsServiceAutoStart("ZirovuTestLargeConfig"), 1);
    // Having to enlarge the buffer for the 3000-character path is part of a normal query and must
    // not be traced as an error.
    EXPECT_TRUE(trace.TextsFrom("SvcCheck").empty());
}

TEST(ServiceCheck, AutoStartOfAMissingServiceTracesTheOpenError) {
    // A service left behind by an earlier run would make the open succeed.
    TestService::DeleteIfPresent("ZirovuTestMissing");
    TraceCapture trace;
    EXPECT_EQ(IsServiceAutoStart("ZirovuTestMissing"), -1);
    // The whole list is compared, so exactly one text is allowed, leading blank included.
    EXPECT_EQ(trace.TextsFrom("SvcCheck"),
              std::vector<std::string>{" OpenService error=" +
                                       std::to_string(ERROR_SERVICE_DOES_NOT_EXIST)});
}

TEST(CoreInstallMode, FollowsTheServiceKeyAndTheServiceManager) {
    // This service starts on demand, yet service mode is expected for it below: being installed
    // decides the mode, not the start type.
    TestService core("ZirovuTestCoreSvc", SERVICE_DEMAND_START);
    ASSERT_TRUE(core.Created());
    struct Case {
        const char* what;
        bool keyExists;
        // Kept apart from the text so that a missing value and an empty one can be told from each
        // other; both have to give EXE mode.
        bool hasService;
        std::string service;
        CoreInstallMode expected;
    };
    // Once the key exists, anything but an installed service under exactly that name falls back to
    // EXE mode. The 300 characters cannot name a service at all, as Windows allows 256.
    const std::vector<Case> cases = {
        {"no key", false, false, "", CORE_NOT_INSTALLED},
        {"key without Service", true, false, "", CORE_EXE_MODE},
        {"empty Service", true, true, "", CORE_EXE_MODE},
        {"installed service", true, true, "ZirovuTestCoreSvc", CORE_SERVICE_MODE},
        {"name differing in case", true, true, "zirovutestcoresvc", CORE_EXE_MODE},
        {"service not installed", true, true, "ZirovuTestNoSuchSvc", CORE_EXE_MODE},
        {"Service of 300 characters", true, true, std::string(300, 'S'), CORE_EXE_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each pass, so nothing one case wrote reaches the next.
        RegistrySettings registry;
        ASSERT_TRUE(registry.DeleteKey(kServiceKeyPath));
        if (c.keyExists) {
            // Writing another value creates the key while leaving "Service" absent, which is what
            // the second case needs.
            ASSERT_TRUE(registry.SetString(kServiceKeyPath, "Path", "C:\\nowhere.exe"));
        }
        if (c.hasService) {
            ASSERT_TRUE(registry.SetString(kServiceKeyPath, "Service", c.service));
        }
        // All cases run in one process and expect different answers, so the mode must be worked
        // out again on each call.
        EXPECT_EQ(GetCoreInstallMode(), c.expected);
    }
}

}  // namespace
