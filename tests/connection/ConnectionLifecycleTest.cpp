// The connection's life beyond a single start, with the library linked
// statically against the core-service simulator: a retry after an
// initialise answer that never came, a release from 2 to 1 that keeps the
// channels, and which requests wait with the long time-out and which with
// the short one (the two are set far apart here, so that either mix-up
// shows).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "LibrarySession.h"
#include "MessageWindow.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

const char* const kSettingsKey = "SOFTWARE\\VARNO\\zIROVU";
const char* const kLaser = Simulator::kLaserPort;  // channel 2: mode 7, echo; 3: status only

// Polls until condition() holds; true iff within timeoutMs.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(10);
    }
    return true;
}

// The simulator runs; the API object is made by the test (its settings are
// read then) and initialised by the test.
class ConnectionLifecycleTest : public ::testing::Test {
  protected:
    void Start(uint32_t shortMs, uint32_t longMs, uint32_t initRetrySec = 1) {
        registry_.UseShortTimeouts(longMs, initRetrySec, 5);
        ASSERT_TRUE(registry_.SetDword(kSettingsKey, "RequestTimeoutShort", shortMs));
        ASSERT_TRUE(sim_.Start());
        api_ = RUVazav::GetApiInstance();
        ASSERT_NE(nullptr, api_);
    }
    void Initialize() {
        ASSERT_EQ(0, api_->APIInitilaize());
        ++initialized_;
    }
    void TearDown() override {
        while (initialized_-- > 0) api_->APIRelease();
        sim_.Stop();
    }

    RegistrySettings registry_;
    Simulator sim_;
    RUVazav* api_ = nullptr;
    int initialized_ = 0;
};

TEST_F(ConnectionLifecycleTest, InitializeIsRetriedAfterALostAnswer) {
    // The initialise request waits with the long time-out (1 s), not the
    // short one (60 s).
    Start(60000, 1000, 5);
    ASSERT_TRUE(sim_.SetFault("MSG_INITIALIZE times=1 drop"));
    TraceCapture trace;
    const DWORD begin = ::GetTickCount();
    Initialize();
    EXPECT_LT(::GetTickCount() - begin, 20000u) << "waited longer than the long time-out";
    EXPECT_EQ(2, sim_.CountRequests(MSG_INITIALIZE));
    EXPECT_EQ(1, trace.Count("in TryToInitialize Req&Rcv=-94"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=-13 (can retry)"));
    EXPECT_EQ(1, trace.Count("in APIInitilaize Try=0 (can retry)") +
                     trace.Count("in APIInitilaize Try=0 (cannot retry)"));
    EXPECT_TRUE(api_->IsInitialized());
}

TEST_F(ConnectionLifecycleTest, ReleaseFromTwoToOneKeepsChannelsAndAnswers) {
    Start(1000, 3000);
    Initialize();
    Initialize();
    const int32_t h = api_->APITOpenChannel(QXNAME_PORT, kLaser, 2);
    ASSERT_GT(h, 0);
    const uint32_t value = 77;
    ASSERT_EQ(0, api_->APISetOption(h, QXOPT_VALUE1, &value));
    // A device ID that did not fit stays in its answer buffer.
    int32_t length = 0;
    uint8_t id[256];
    ASSERT_EQ(QXER_BUFFER_SIZE, api_->APIGetDeviceID(QXNAME_PORT, kLaser, id, &length));

    sim_.ClearRequests();
    TraceCapture trace;
    EXPECT_EQ(0, api_->APIRelease());  // 2 -> 1
    --initialized_;
    EXPECT_TRUE(api_->IsInitialized());
    EXPECT_EQ(0, trace.Count("in RUVazav::ReleaseAPIResources"));
    EXPECT_EQ(1u, api_->ChannelCountForTesting());
    uint32_t got = 0;
    int32_t size = sizeof(got);
    EXPECT_EQ(0, api_->APIGetOption(h, QXOPT_VALUE1, &got, &size));
    EXPECT_EQ(77u, got);
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(3, api_->APISend(h, data, 3));
    EXPECT_EQ(1u, api_->DeviceIdBuffer().Count());
    EXPECT_EQ(0, api_->APIGetDeviceID(QXNAME_PORT, kLaser, id, &length))
        << "served from the buffer";
    EXPECT_EQ(0, sim_.CountRequests(MSG_GET_DEVICE_ID));
    EXPECT_EQ(0, sim_.CountRequests(MSG_RELEASE));

    EXPECT_EQ(0, api_->APIRelease());  // 1 -> 0: everything goes
    --initialized_;
    ASSERT_TRUE(sim_.WaitForRequests(MSG_RELEASE, 1, 3000));
    EXPECT_EQ(0u, api_->ChannelCountForTesting());
    Initialize();
    EXPECT_EQ(QXER_HANDLE, api_->APIGetOption(h, QXOPT_VALUE1, &got, &size));
}

// Each request that waits for its answer gives up after the long time-out
// (1 s here), never after the short one (60 s).
TEST_F(ConnectionLifecycleTest, RequestsThatWaitUseTheLongTimeout) {
    Start(60000, 1000);
    Initialize();
    const int32_t h = api_->APITOpenChannel(QXNAME_PORT, kLaser, 2);
    const int32_t status = api_->APITOpenChannel(QXNAME_PORT, kLaser, 3);
    ASSERT_GT(h, 0);
    ASSERT_GT(status, 0);
    uint8_t settings[QXTRAPPORT_SETTINGS_SIZE] = {};
    uint8_t buffer[512];
    struct Case {
        const char* fault;
        std::function<int32_t()> call;
    };
    const char* const kNetwork = Simulator::kNetworkPort;  // never asked before
    const Case cases[] = {
        {"MSG_RESOLVE_PRINTER times=1 drop",
         [&] {
             int32_t n = sizeof(buffer);
             return api_->APIGetDeviceID(QXNAME_PORT, kNetwork, buffer, &n);
         }},
        {"MSG_GET_DEVICE_ID times=1 drop",
         [&] {
             int32_t n = sizeof(buffer);
             return api_->APIGetDeviceID(QXNAME_PORT, kNetwork, buffer, &n);
         }},
        {"MSG_GET_AVAILABLE_CHANNEL times=1 drop",
         [&] {
             int32_t n = sizeof(buffer);
             return api_->APIGetAvailableChannel(QXNAME_PORT, kNetwork, buffer, &n);
         }},
        {"MSG_GET_STATUS times=1 drop",
         [&] {
             int32_t n = sizeof(buffer);
             return api_->APIGetStatus(status, buffer, &n);
         }},
        {"MSG_SEND times=1 drop", [&] { return api_->APISend(h, settings, 4); }},
        {"MSG_SET_TRAP_PORT times=1 drop", [&] { return api_->APISetTrapPort(h, 101, settings); }},
        {"MSG_GET_TRAP_PORT times=1 drop",
         [&] {
             int32_t n = sizeof(buffer);
             return api_->APIGetTrapPort(h, buffer, &n);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim_.SetFault(c.fault));
        const DWORD begin = ::GetTickCount();
        EXPECT_EQ(QXER_COMMUNICATION, c.call());
        EXPECT_LT(::GetTickCount() - begin, 20000u) << "waited longer than the long time-out";
        ASSERT_TRUE(sim_.ClearFaults());
    }

    // The asynchronous status request has the long time-out too: its
    // failure is saved and announced about a second later.
    MessageWindow window;
    const HWND value = window.Get();
    ASSERT_EQ(0, api_->APISetOption(status, QXOPT_STATUS_WINDOW, &value));
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=1 drop"));
    TraceCapture trace;
    int32_t n = sizeof(buffer);
    EXPECT_EQ(0, api_->APIGetStatus(status, buffer, &n));
    EXPECT_EQ(1u, window.WaitFor(QXM_STATUS, 1, 10000).size());
    EXPECT_EQ(1, trace.CountPrefix("in RUVazav::RequestHandler result=4,"));
}

// The release message is the one request with the short time-out (1 s
// here, against a long one of 60 s): it is given up soon after.
TEST_F(ConnectionLifecycleTest, ReleaseMessageUsesTheShortTimeout) {
    Start(1000, 60000);
    Initialize();
    ASSERT_TRUE(sim_.SetFault("MSG_RELEASE drop"));
    TraceCapture trace;
    EXPECT_EQ(0, api_->APIRelease());
    --initialized_;
    ASSERT_TRUE(sim_.WaitForRequests(MSG_RELEASE, 1, 3000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const std::string& t : trace.Texts()) {
                if (t.rfind("in RUVazav::RequestHandler result=4,", 0) == 0 &&
                    t.find("userId=0") != std::string::npos)
                    return true;
            }
            return false;
        },
        10000))
        << "the release message did not expire within 10 s";
}

}  // namespace
}  // namespace zirovu::test
