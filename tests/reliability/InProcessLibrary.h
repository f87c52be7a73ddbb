// A fixture that runs the library linked statically (the API object in this
// process, so that a test can read the transport's counters and close the
// requester) against a simulator of its own, with a watchdog that ends the
// process when a case hangs.
//
// Tests that use it hold the ctest lock "machine" (registry, simulator).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "RUVazav.h"
#include "RegistryFixture.h"
#include "ReliabilityTestUtil.h"
#include "Simulator.h"

namespace zirovu::test {

class InProcessLibrary : public ::testing::Test {
  protected:
    InProcessLibrary()
        : watchdog_(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                    90) {}

    virtual std::vector<std::string> SimulatorArgs() { return {}; }
    virtual DWORD RequestTimeout() { return 3000; }

    void SetUp() override {
        watchdog_.Step("SetUp");
        registry_.UseShortTimeouts(RequestTimeout(), 1, 5);
        ASSERT_TRUE(sim_.Start(SimulatorArgs()));
        api_ = RUVazav::GetApiInstance();
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->APIInitilaize(), 0);
        initialized_ = true;
        watchdog_.Step("test body");
    }

    void TearDown() override {
        watchdog_.Step("TearDown");
        if (initialized_ && api_->IsCreated()) api_->APIRelease();
        sim_.Stop();
    }

    int32_t Open(const char* port, uint32_t chan) {
        return api_->APITOpenChannel(QXNAME_PORT, port, chan);
    }

    TestWatchdog watchdog_;
    RegistrySettings registry_;  // restored after the simulator has stopped
    Simulator sim_;
    RUVazav* api_ = nullptr;
    bool initialized_ = false;
};

}  // namespace zirovu::test
