// A stopped automatic-start core service shortly after system start: the
// retry window of VQXInitialize, with "time since system start" moved by the
// tick source. The service is registered with the service manager and never
// runs (its program does not exist).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RUVazav.h"
#include "RegistryFixture.h"
#include "TestService.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "include/zIROVU.h"

namespace {

using zirovu::RUVazav;
using zirovu::SetTickOffsetForTesting;
using zirovu::test::RegistrySettings;
using zirovu::test::TestService;
using zirovu::test::TraceCapture;

constexpr char kSettingsKey[] = "SOFTWARE\\VARNO\\zIROVU";
constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr uint32_t kRangeSeconds = 100;

// Puts the library's clock at `tick` ms since system start.
void SetUptime(uint64_t tick) {
    zirovu::SetUptimeForTesting(tick);
}

// The 32-bit tick count's wrap, after 49.7 days.
constexpr uint64_t kTickWrap = uint64_t{1} << 32;

// The ticks of the "Try [n] Tick=t" lines.
std::vector<unsigned long> TryTicks(const TraceCapture& trace) {
    std::vector<unsigned long> ticks;
    for (const std::string& text : trace.Texts()) {
        if (text.rfind("in APIInitilaize Try [", 0) != 0) continue;
        size_t at = text.find("Tick=");
        if (at != std::string::npos)
            ticks.push_back(std::strtoul(text.c_str() + at + 5, nullptr, 10));
    }
    return ticks;
}

class AutoStartWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(service.Created());
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", service.Name()));
        ASSERT_TRUE(registry.SetDword(kSettingsKey, "CoreAutoStartRange", kRangeSeconds));
        ASSERT_TRUE(registry.SetDword(kSettingsKey, "InitRetryTimeout", 1));
        api = RUVazav::GetApiInstance();
        ASSERT_NE(nullptr, api);
    }
    void TearDown() override { SetTickOffsetForTesting(0); }

    TestService service{"ZirovuTestCore", SERVICE_AUTO_START};
    RegistrySettings registry;
    RUVazav* api = nullptr;
};

TEST_F(AutoStartWindowTest, IsCoreAutoStartingOnlyForAnAutomaticServiceWithinTheRange) {
    TestService onDemand("ZirovuTestCoreDemand", SERVICE_DEMAND_START);
    ASSERT_TRUE(onDemand.Created());
    const struct {
        const char* name;
        const char* serviceValue;  // null: no vQXSvc key
        uint64_t uptimeMs;
        bool expected;
    } cases[] = {
        {"automatic, 50 s after start", "ZirovuTestCore", 50000, true},
        {"automatic, at the end of the range", "ZirovuTestCore", kRangeSeconds * 1000 + 500, true},
        {"automatic, past the range", "ZirovuTestCore", (kRangeSeconds + 1) * 1000, false},
        {"automatic, 49.7 days and 50 s after start", "ZirovuTestCore", kTickWrap + 50000, false},
        {"automatic, 99.4 days after start", "ZirovuTestCore", 2 * kTickWrap, false},
        {"on demand", "ZirovuTestCoreDemand", 50000, false},
        {"Service empty", "", 50000, false},
        {"Service not installed", "ZirovuNoSuchService", 50000, false},
        {"no key", nullptr, 50000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySettings local;
        if (c.serviceValue == nullptr) {
            ASSERT_TRUE(local.DeleteKey(kSvcKey));
        } else {
            ASSERT_TRUE(local.SetString(kSvcKey, "Service", c.serviceValue));
        }
        SetUptime(c.uptimeMs);
        EXPECT_EQ(c.expected, api->IsCoreAutoStarting());
    }
}

TEST_F(AutoStartWindowTest, RetriesEndWithTheWindowOrTheRetryTime) {
    TraceCapture trace;

    // Long after system start: the first try ends the loop.
    SetUptime(400000);
    trace.Mark();
    EXPECT_EQ(QXER_SERVICE_STOPPED, api->APIInitilaize());
    EXPECT_EQ(1, trace.CountPrefix("in APIInitilaize Try ["));
    EXPECT_EQ(1, trace.Count("in IsCoreAutoStarting CurrentTick/1000=400"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-20 (cannot retry)"));

    // In the last second of the window: tried again (after a pause of a
    // second when a try was fast) until the window has closed.
    SetUptime(kRangeSeconds * 1000);
    trace.Mark();
    EXPECT_EQ(QXER_SERVICE_STOPPED, api->APIInitilaize());
    std::vector<unsigned long> lastSecond = TryTicks(trace);
    ASSERT_GE(lastSecond.size(), 2u);
    EXPECT_EQ(static_cast<int>(lastSecond.size()) - 1,
              trace.Count("in APIInitilaize Try=-20 (can retry)"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-20 (cannot retry)"));
    // The try that found the window closed was the last.
    EXPECT_EQ(1, trace.Count("in IsCoreAutoStarting CurrentTick/1000=" +
                             std::to_string(kRangeSeconds + 1)));

    // Early in the window: retried until more than one whole second (the
    // retry time) has passed since the first try.
    SetUptime(20000);
    trace.Mark();
    EXPECT_EQ(QXER_SERVICE_STOPPED, api->APIInitilaize());
    std::vector<unsigned long> ticks = TryTicks(trace);
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(static_cast<int>(ticks.size()), trace.Count("in APIInitilaize Try=-20 (can retry)"));
    EXPECT_GE(ticks.back() - ticks.front(), 1000ul);
    EXPECT_FALSE(api->IsInitialized());
}

}  // namespace
