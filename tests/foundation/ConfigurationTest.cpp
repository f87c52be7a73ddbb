// The eight settings CClientDll::LoadConfiguration reads: defaults for a
// missing key, value or 0, the trap-module key, values that cannot be read
// as a number, and the trace lines that report what is used.
//
// Holds the machine lock: HKLM is shared by the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CClientDll.h"
#include "RegistryFixture.h"
#include "TraceCapture.h"

namespace {

using namespace zirovu;
using zirovu::test::RegistrySettings;
using zirovu::test::TraceCapture;

const char kSettings[] = "SOFTWARE\\VARNO\\zIROVU";
const char kTrapModule[] = "SOFTWARE\\VARNO\\zIROVU\\vQXTCM";

// The connection base with nothing behind its abstract operations: only the
// configuration is used.
class ConfigOnly : public CClientDll {
  public:
    void ReleaseAPIResources() override {}
    const char* GetClientName() const override { return "ConfigTest"; }
    int32_t HandleMessage(int32_t, void*) override { return 0; }
};

struct Values {
    uint32_t requestShort, requestLong, initRetry, coreStart, coreBootable, autoStartRange,
        maxTrapCount, maxTrapTime;
};

const Values kDefaults = {10000, 60000, 30, 20, 20, 300, 10000, 60000};

std::vector<std::string> TraceLinesFor(const Values& v) {
    auto line = [](const char* head, uint32_t value) { return head + std::to_string(value); };
    return {line("in CClientDll RequestTimeoutShort=", v.requestShort),
            line("in CClientDll RequestTimeoutLong=", v.requestLong),
            line("in CClientDll InitRetryTimeout=", v.initRetry),
            line("in CClientDll CoreStartTimeout=", v.coreStart),
            line("in CClientDll CoreBootableTimeout=", v.coreBootable),
            line("in CClientDll CoreAutoStartRange=", v.autoStartRange),
            line("in ClientDll m_nMaxTrapCount=", v.maxTrapCount),
            line("in ClientDll m_nMaxTrapTime=", v.maxTrapTime)};
}

// Loads the configuration and checks both the members and the trace.
void ExpectConfiguration(const Values& expected) {
    ConfigOnly client;
    TraceCapture trace;
    client.LoadConfiguration();
    EXPECT_EQ(trace.TextsFrom("CClientDll"), TraceLinesFor(expected));
    EXPECT_EQ(client.RequestTimeoutShort(), expected.requestShort);
    EXPECT_EQ(client.RequestTimeoutLong(), expected.requestLong);
    EXPECT_EQ(client.InitRetryTimeout(), expected.initRetry);
    EXPECT_EQ(client.CoreStartTimeout(), expected.coreStart);
    EXPECT_EQ(client.CoreBootableTimeout(), expected.coreBootable);
    EXPECT_EQ(client.CoreAutoStartRange(), expected.autoStartRange);
    EXPECT_EQ(client.MaxTrapCount(), expected.maxTrapCount);
    EXPECT_EQ(client.MaxTrapTime(), expected.maxTrapTime);
}

class Configuration : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(registry_.DeleteKey(kSettings)); }
    RegistrySettings registry_;
};

TEST_F(Configuration, NoKeyAtAllGivesEveryDefault) {
    ExpectConfiguration(kDefaults);
}

TEST_F(Configuration, EmptyKeysGiveEveryDefault) {
    ASSERT_TRUE(registry_.SetString(kSettings, "Unrelated", "x"));
    ASSERT_TRUE(registry_.SetString(kTrapModule, "Unrelated", "x"));
    ExpectConfiguration(kDefaults);
}

TEST_F(Configuration, EverySettingIsReadFromItsKey) {
    const Values set = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(registry_.SetDword(kSettings, "RequestTimeoutShort", set.requestShort));
    ASSERT_TRUE(registry_.SetDword(kSettings, "RequestTimeoutLong", set.requestLong));
    ASSERT_TRUE(registry_.SetDword(kSettings, "InitRetryTimeout", set.initRetry));
    ASSERT_TRUE(registry_.SetDword(kSettings, "CoreStartTimeout", set.coreStart));
    ASSERT_TRUE(registry_.SetDword(kSettings, "CoreBootableTimeout", set.coreBootable));
    ASSERT_TRUE(registry_.SetDword(kSettings, "CoreAutoStartRange", set.autoStartRange));
    ASSERT_TRUE(registry_.SetDword(kTrapModule, "MaxTrapCount", set.maxTrapCount));
    ASSERT_TRUE(registry_.SetDword(kTrapModule, "MaxTrapTime", set.maxTrapTime));
    ExpectConfiguration(set);
}

TEST_F(Configuration, ZeroSelectsTheDefaultAndLargeValuesStayUnchanged) {
    ASSERT_TRUE(registry_.SetDword(kSettings, "RequestTimeoutLong", 0));
    ASSERT_TRUE(registry_.SetDword(kSettings, "RequestTimeoutShort", 0xFFFFFFFFu));
    ASSERT_TRUE(registry_.SetDword(kTrapModule, "MaxTrapTime", 0));
    Values expected = kDefaults;
    expected.requestShort = 0xFFFFFFFFu;
    ExpectConfiguration(expected);
}

TEST_F(Configuration, TrapSettingsAreReadOnlyFromTheTrapModuleKey) {
    ASSERT_TRUE(registry_.SetDword(kSettings, "MaxTrapCount", 5));
    ASSERT_TRUE(registry_.SetDword(kSettings, "MaxTrapTime", 6));
    ExpectConfiguration(kDefaults);

    // And the main settings are not read from the trap-module key.
    ASSERT_TRUE(registry_.SetDword(kTrapModule, "InitRetryTimeout", 9));
    ASSERT_TRUE(registry_.SetDword(kTrapModule, "MaxTrapCount", 11));
    Values expected = kDefaults;
    expected.maxTrapCount = 11;
    ExpectConfiguration(expected);
}

TEST_F(Configuration, TrapModuleKeyIsReadWithoutTheMainKeysValues) {
    ASSERT_TRUE(registry_.SetDword(kTrapModule, "MaxTrapTime", 1500));
    Values expected = kDefaults;
    expected.maxTrapTime = 1500;
    ExpectConfiguration(expected);
}

TEST_F(Configuration, ValuesThatAreNoNumberFallBackOrKeepTheirBytes) {
    // Eight characters of text are too long for the 4-byte read.
    ASSERT_TRUE(registry_.SetString(kSettings, "InitRetryTimeout", "12345678"));
    // Two bytes replace the low bytes of the read's default of 0.
    ASSERT_TRUE(registry_.SetRaw(kSettings, "CoreStartTimeout", REG_BINARY, {0x07, 0x01}));
    // A zero-length value leaves 0: the default.
    ASSERT_TRUE(registry_.SetRaw(kSettings, "CoreBootableTimeout", REG_BINARY, {}));
    Values expected = kDefaults;
    expected.coreStart = 0x0107;
    ExpectConfiguration(expected);
}

}  // namespace
