// The saved status over time and across the channel's life, against the
// core-service simulator: the one-second age limit at its boundary on a
// frozen clock, a stale saved status that a status window makes valid again,
// a status answer of result 0 with extra bytes, and a late asynchronous
// answer for a channel that has been closed meanwhile.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "LibrarySession.h"
#include "MessageWindow.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

const char* const kLaser = Simulator::kLaserPort;
constexpr uint32_t kStatusChan = 3;  // mode 0x0004, 12 status bytes
const char* const kSavedLine = "in RUVAzav::GetStatus use saved status...";

// The library's clock stands still while it lives.
struct FrozenClock {
    FrozenClock() { FreezeTickForTesting(); }
    ~FrozenClock() {
        UnfreezeTickForTesting();
        SetTickOffsetForTesting(0);
    }
};

// Polls until condition() holds; true iff within timeoutMs.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = 5000) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(10);
    }
    return true;
}

class SavedStatusAgeTest : public LibraryAgainstSimulator {
  protected:
    int32_t Get(int32_t handle, int32_t size, std::vector<uint8_t>* bytes = nullptr) {
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1, 0xEE);
        int32_t length = size;
        int32_t rc = api_->APIGetStatus(handle, buffer.data(), &length);
        if (bytes != nullptr && rc > 0) bytes->assign(buffer.begin(), buffer.begin() + rc);
        return rc;
    }
    int Requests() { return sim_.CountRequests(MSG_GET_STATUS); }
    void SetStatusWindow(int32_t handle, HWND window) {
        ASSERT_EQ(api_->APISetOption(handle, QXOPT_STATUS_WINDOW, &window), 0);
    }
};

TEST_F(SavedStatusAgeTest, SavedStatusLivesJustUnderOneSecondWithoutAWindow) {
    const int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    FrozenClock clock;
    struct {
        uint32_t age;
        bool saved;  // served from the saved status
    } cases[] = {{999, true}, {1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        sim_.ClearRequests();
        ASSERT_EQ(QXER_BUFFER_SIZE, Get(h, 0));  // asks, and keeps the 12 bytes
        ASSERT_EQ(1, Requests());
        AdvanceTickForTesting(c.age);
        TraceCapture trace;
        EXPECT_EQ(12, Get(h, 12));
        EXPECT_EQ(c.saved ? 1 : 2, Requests());
        EXPECT_EQ(c.saved ? 1 : 0, trace.Count(kSavedLine));
    }
}

TEST_F(SavedStatusAgeTest, StatusWindowMakesAStaleSavedStatusValidAgain) {
    const int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    FrozenClock clock;
    ASSERT_EQ(QXER_BUFFER_SIZE, Get(h, 0));  // 12 bytes kept on the channel
    ASSERT_TRUE(sim_.SetStatus(kLaser, kStatusChan, std::vector<uint8_t>(12, 0x5A)));
    AdvanceTickForTesting(5000);  // long stale

    // With a status window the stale copy is offered again, without a
    // request, and then it is gone.
    MessageWindow window;
    ASSERT_NE(nullptr, window.Get());
    SetStatusWindow(h, window.Get());
    sim_.ClearRequests();
    TraceCapture trace;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(12, Get(h, 12, &bytes));
    EXPECT_EQ(0, Requests());
    EXPECT_EQ(1, trace.Count(kSavedLine));
    EXPECT_NE(std::vector<uint8_t>(12, 0x5A), bytes) << "the saved copy, not the new status";

    // Delivered: the next call asks again (asynchronously, with the window).
    EXPECT_EQ(0, Get(h, 12));
    ASSERT_TRUE(sim_.WaitForRequests(MSG_GET_STATUS, 1, 5000));
    ASSERT_EQ(1u, window.WaitFor(QXM_STATUS, 1).size());
    EXPECT_EQ(12, Get(h, 12, &bytes));
    EXPECT_EQ(std::vector<uint8_t>(12, 0x5A), bytes);
}

TEST_F(SavedStatusAgeTest, ZeroResultWithExtraBytesIsAnEmptyStatus) {
    const int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    // Type 0x10030003, result 0, then four bytes the result does not vouch for.
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=1 answer=0300031000000000DEADBEEF"));
    std::vector<uint8_t> buffer(16, 0xEE);
    int32_t length = 16;
    EXPECT_EQ(0, api_->APIGetStatus(h, buffer.data(), &length));
    EXPECT_EQ(16, length);
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), buffer) << "nothing copied";

    // Through the status window: saved without bytes, so the next call says -16.
    MessageWindow window;
    SetStatusWindow(h, window.Get());
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=1 answer=0300031000000000DEADBEEF"));
    EXPECT_EQ(0, api_->APIGetStatus(h, buffer.data(), &length));
    ASSERT_EQ(1u, window.WaitFor(QXM_STATUS, 1).size());
    EXPECT_EQ(QXER_COMMUNICATION, api_->APIGetStatus(h, buffer.data(), &length));
}

TEST_F(SavedStatusAgeTest, LateAnswerForAClosedChannelIsDropped) {
    const int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    MessageWindow window;
    SetStatusWindow(h, window.Get());
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=1 delay=500"));
    const auto before = api_->Requester().ReceivedBlocks();
    TraceCapture trace;
    EXPECT_EQ(0, Get(h, 12));  // asked; the answer comes half a second later
    ASSERT_EQ(0, api_->APICloseChannel(h));

    // A new channel gets a new handle: the late answer cannot reach it.
    const int32_t other = Open(kLaser, kStatusChan);
    ASSERT_GT(other, 0);
    ASSERT_NE(h, other);
    MessageWindow otherWindow;
    SetStatusWindow(other, otherWindow.Get());
    ASSERT_TRUE(WaitUntil([&] { return trace.Contains("in RUVazav::ResponseHandler from="); }));
    EXPECT_TRUE(window.WaitFor(QXM_STATUS, 1, 300).empty()) << "posted for a closed channel";
    EXPECT_TRUE(otherWindow.Take(QXM_STATUS).empty());
    // Nothing saved on the new channel: its first call asks.
    sim_.ClearRequests();
    EXPECT_EQ(0, Get(other, 12));
    EXPECT_TRUE(sim_.WaitForRequests(MSG_GET_STATUS, 1, 5000));
    ASSERT_EQ(1u, otherWindow.WaitFor(QXM_STATUS, 1).size());
    ASSERT_EQ(0, api_->APICloseChannel(other));
    EXPECT_TRUE(WaitUntil([&] {
        const auto after = api_->Requester().ReceivedBlocks();
        return after.taken - before.taken == after.freed - before.freed;
    })) << "the late answer was not released";
}

}  // namespace
}  // namespace zirovu::test
