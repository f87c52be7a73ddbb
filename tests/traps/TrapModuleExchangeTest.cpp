// Exchanges with the trap module "TCM" that go wrong on the way, and what
// carries no data, against the core-service simulator: a request that gets
// no answer, one too large for the module's mailbox, a module that is gone;
// a trap-port answer of result 0 with bytes after it; and a trap
// notification with text and no data, stored and taken as empty.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "LibrarySession.h"
#include "MessageWindow.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

const char* const kLaser = Simulator::kLaserPort;

// The library against a simulator started with options of the test's own.
class TrapModuleExchangeTest : public ::testing::Test {
  protected:
    void Connect(std::vector<std::string> simulatorArgs = {}) {
        registry_.UseShortTimeouts(1000);
        ASSERT_TRUE(sim_.Start(std::move(simulatorArgs)));
        api_ = RUVazav::GetApiInstance();
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->APIInitilaize(), 0);
        initialized_ = true;
        h_ = api_->APITOpenChannel(QXNAME_PORT, kLaser, 2);
        ASSERT_GT(h_, 0);
        for (size_t i = 0; i < sizeof(settings_); ++i)
            settings_[i] = static_cast<uint8_t>(0xA0 + i);
    }
    void TearDown() override {
        if (initialized_) api_->APIRelease();
        sim_.Stop();
    }

    int32_t Register(int32_t type) { return api_->APISetTrapPort(h_, type, settings_); }
    int32_t GetTrapPort() {
        uint8_t buffer[300];
        int32_t length = sizeof(buffer);
        return api_->APIGetTrapPort(h_, buffer, &length);
    }
    int32_t SetTrapWindow(int32_t type, HWND window) {
        QXTRAPWINDOWSETTING setting{1, window};
        return api_->APISetOption(h_, type, &setting);
    }

    RegistrySettings registry_;
    Simulator sim_;
    RUVazav* api_ = nullptr;
    bool initialized_ = false;
    int32_t h_ = 0;
    uint8_t settings_[QXTRAPPORT_SETTINGS_SIZE];
};

TEST_F(TrapModuleExchangeTest, UnansweredRequestsToTheTrapModuleAreCommunicationErrors) {
    Connect();
    ASSERT_TRUE(sim_.SetFault("MSG_SET_TRAP_PORT times=1 drop"));
    ASSERT_TRUE(sim_.SetFault("MSG_GET_TRAP_PORT times=1 drop"));
    TraceCapture trace;
    EXPECT_EQ(QXER_COMMUNICATION, Register(101));
    EXPECT_EQ(1, trace.Count("in APISetTrapPort RequestAndReceive error=-94"));
    EXPECT_EQ(QXER_COMMUNICATION, GetTrapPort());
    EXPECT_EQ(1, trace.Count("in APIGetTrapPort RequestAndReceive error=-94"));
    EXPECT_EQ(QXER_TRAP_NOT_REGISTERED, SetTrapWindow(101, nullptr)) << "registered without answer";
    // The module answers again: the same calls succeed.
    EXPECT_EQ(0, Register(101));
    EXPECT_EQ(0, SetTrapWindow(101, nullptr));
}

TEST_F(TrapModuleExchangeTest, RequestTooLargeForTheTrapModuleIsACommunicationError) {
    // Mailboxes for messages of at most 97 bytes take every request of the
    // connection and the discovery, and the trap-port listing, but not the
    // 98 bytes of a trap-port registration for "LPT1:".
    Connect({"--receiver-size", "97"});
    TraceCapture trace;
    EXPECT_EQ(QXER_COMMUNICATION, Register(102));
    EXPECT_EQ(1, trace.Count("in APISetTrapPort RequestAndReceive error=-93"));
    EXPECT_EQ(QXER_TRAP_NOT_REGISTERED, SetTrapWindow(102, nullptr));
    EXPECT_EQ(0, sim_.CountRequests(MSG_SET_TRAP_PORT));
}

TEST_F(TrapModuleExchangeTest, GoneTrapModuleIsACommunicationError) {
    Connect();
    // The core service ends while it handles a trap-port listing: that
    // request gets no answer, the next ones find no receiver at all.
    ASSERT_TRUE(sim_.SetFault("MSG_GET_TRAP_PORT crash"));
    TraceCapture trace;
    EXPECT_EQ(QXER_COMMUNICATION, GetTrapPort());
    EXPECT_EQ(1, trace.Count("in APIGetTrapPort RequestAndReceive error=-94"));
    ASSERT_TRUE(sim_.WaitForExit(5000));
    EXPECT_EQ(QXER_COMMUNICATION, Register(103));
    EXPECT_EQ(1, trace.Count("in APISetTrapPort RequestAndReceive error=-92"));
    EXPECT_EQ(QXER_COMMUNICATION, GetTrapPort());
    EXPECT_EQ(1, trace.Count("in APIGetTrapPort RequestAndReceive error=-92"));
}

TEST_F(TrapModuleExchangeTest, ZeroResultWithExtraBytesListsNoRecords) {
    Connect();
    // Type 0x10060002, result 0, then a count of 1 and one record's worth of
    // bytes that the result does not vouch for.
    std::string answer =
        "0200061000000000"
        "01000000" +
        std::string(97 * 2, 'C');
    ASSERT_TRUE(sim_.SetFault("MSG_GET_TRAP_PORT times=1 answer=" + answer));
    std::vector<uint8_t> buffer(300, 0xEE);
    int32_t length = static_cast<int32_t>(buffer.size());
    EXPECT_EQ(0, api_->APIGetTrapPort(h_, buffer.data(), &length));
    EXPECT_EQ(300, length);
    EXPECT_EQ(std::vector<uint8_t>(300, 0xEE), buffer) << "nothing copied";
    // Nothing was kept: the next call asks the trap module again.
    sim_.ClearRequests();
    length = static_cast<int32_t>(buffer.size());
    EXPECT_EQ(0, api_->APIGetTrapPort(h_, buffer.data(), &length)) << "the laser has no records";
    EXPECT_EQ(1, sim_.CountRequests(MSG_GET_TRAP_PORT));
}

TEST_F(TrapModuleExchangeTest, TrapWithTextAndNoDataIsTakenAsEmpty) {
    Connect();
    MessageWindow window;
    ASSERT_EQ(0, Register(101));
    ASSERT_EQ(0, SetTrapWindow(101, window.Get()));
    ASSERT_EQ("ok", sim_.Control("trap " + std::to_string(h_) + " 101 - text=paper-out"));
    ASSERT_EQ("ok", sim_.Control("trap " + std::to_string(h_) + " 101 0A0B"));
    std::vector<MSG> posted = window.WaitFor(QXM_TRAP, 2);
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(101u, posted[0].wParam);
    EXPECT_EQ(h_, posted[0].lParam);

    uint8_t buffer[8] = {0xEE, 0xEE};
    int32_t length = sizeof(buffer);
    EXPECT_EQ(0, api_->APIGetTrapData(h_, 101, buffer, &length)) << "the text is not trap data";
    EXPECT_EQ(0xEE, buffer[0]);
    length = sizeof(buffer);
    EXPECT_EQ(2, api_->APIGetTrapData(h_, 101, buffer, &length));
    EXPECT_EQ(0x0A, buffer[0]);
    EXPECT_EQ(0x0B, buffer[1]);
    length = sizeof(buffer);
    EXPECT_EQ(QXER_NO_TRAP_DATA, api_->APIGetTrapData(h_, 101, buffer, &length));
}

}  // namespace
}  // namespace zirovu::test
