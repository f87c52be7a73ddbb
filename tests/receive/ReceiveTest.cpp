// Receiving data against the core-service simulator: the simulator's data
// notifications are queued on the channel and announced to the receive
// window, VQXReceive hands them out in order with the size protocol, waits
// up to its time-out (or not at all in window mode), and VQXReceiveCancel
// wakes the receives that wait at that moment.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LibrarySession.h"
#include "MessageWindow.h"

namespace zirovu::test {
namespace {

const char* const kLaser = Simulator::kLaserPort;  // channel 2: receive, send, status
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

struct Received {
    int32_t rc = 0;
    int32_t length = 0;
    std::string data;
    DWORD elapsedMs = 0;
};

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

class ReceiveTest : public LibraryAgainstSimulator {
  protected:
    Received Receive(int32_t handle, int32_t size, uint32_t timeoutMs, bool nullBuffer = false) {
        std::vector<uint8_t> buffer(static_cast<size_t>(size > 0 ? size : 1), 0);
        Received r;
        r.length = size;
        DWORD start = ::GetTickCount();
        r.rc = api_->APIReceive(handle, nullBuffer ? nullptr : buffer.data(), &r.length, timeoutMs);
        r.elapsedMs = ::GetTickCount() - start;
        if (r.rc > 0) r.data.assign(reinterpret_cast<const char*>(buffer.data()), r.rc);
        return r;
    }

    // A receive on a thread of its own.
    std::future<Received> ReceiveAsync(int32_t handle, int32_t size, uint32_t timeoutMs) {
        return std::async(std::launch::async, [=] { return Receive(handle, size, timeoutMs); });
    }

    void SetReceiveWindow(int32_t handle, HWND window) {
        ASSERT_EQ(api_->APISetOption(handle, QXOPT_RECEIVE_WINDOW, &window), 0);
    }
};

TEST_F(ReceiveTest, ItemsComeOutInArrivalOrderWithOneMessageEach) {
    MessageWindow window;
    int32_t h = Open(kLaser, 2);
    ASSERT_GT(h, 0);
    SetReceiveWindow(h, window.Get());

    for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(sim_.PushData(h, Bytes(text)));
    std::vector<MSG> messages = window.WaitFor(QXM_RECEIVE, 3);
    ASSERT_EQ(messages.size(), 3u);
    for (const MSG& m : messages) {
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.lParam, h);
    }

    // In window mode a receive only looks; the items are all there.
    for (const char* text : {"one", "two", "three"}) {
        Received r = Receive(h, 16, 0);
        EXPECT_EQ(r.rc, static_cast<int32_t>(strlen(text)));
        EXPECT_EQ(r.data, text);
        EXPECT_EQ(r.length, 16) << "the length is written only when it is too small";
    }
    EXPECT_EQ(Receive(h, 16, 0).rc, QXER_NO_DATA);
    EXPECT_TRUE(window.Take(QXM_RECEIVE).empty());
}

TEST_F(ReceiveTest, SizeProtocolKeepsTheItemFirstUntilItFits) {
    int32_t h = Open(kLaser, 2);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim_.PushData(h, {1, 2, 3}));
    ASSERT_TRUE(sim_.PushData(h, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(sim_.PushResult(h, 0));
    ASSERT_TRUE(sim_.PushResult(h, -3));

    Received first = Receive(h, 4, 5000);
    EXPECT_EQ(first.rc, 3);
    EXPECT_EQ(first.data, std::string("\x01\x02\x03"));

    Received small = Receive(h, 4, 5000);
    EXPECT_EQ(small.rc, QXER_BUFFER_SIZE);
    EXPECT_EQ(small.length, 5);
    EXPECT_EQ(Receive(h, 5, 5000, /*nullBuffer=*/true).rc, QXER_PARAMETER);

    Received fits = Receive(h, 5, 5000);
    EXPECT_EQ(fits.rc, 5);
    EXPECT_EQ(fits.data, std::string("\x01\x02\x03\x04\x05"));

    EXPECT_EQ(Receive(h, 4, 5000).rc, 0) << "an empty item is handed out and consumed";
    EXPECT_EQ(Receive(h, 4, 5000).rc, QXER_NOT_AVAILABLE)
        << "a failure the core service reported instead of data is consumed";
    EXPECT_EQ(Receive(h, 4, 0).rc, QXER_TIMEOUT);
}

TEST_F(ReceiveTest, WaitsWithoutWindowAndNeverWithOne) {
    int32_t h = Open(kLaser, 2);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Receive(h, 8, 0).rc, QXER_TIMEOUT);

    MessageWindow window;
    SetReceiveWindow(h, window.Get());
    // Whatever time-out is passed, a receive in window mode does not wait.
    std::future<Received> unlimited = ReceiveAsync(h, 8, kWaitForever);
    if (unlimited.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        api_->APIReceiveCancel(h);
        FAIL() << "a receive in window mode waited";
    }
    EXPECT_EQ(unlimited.get().rc, QXER_NO_DATA);

    SetReceiveWindow(h, nullptr);
    EXPECT_EQ(Receive(h, 8, 0).rc, QXER_TIMEOUT) << "a null window restores the waiting mode";
}

TEST_F(ReceiveTest, RefusesWhatCannotBeReceived) {
    int32_t data = Open(kLaser, 2);
    int32_t statusOnly = Open(kLaser, 3);
    ASSERT_GT(data, 0);
    ASSERT_GT(statusOnly, 0);
    int32_t length = 8;
    uint8_t buffer[8];

    EXPECT_EQ(api_->APIReceive(data, buffer, nullptr, 0), QXER_PARAMETER);
    EXPECT_EQ(api_->APIReceive(statusOnly, buffer, &length, 0), QXER_NOT_AVAILABLE);
    ASSERT_EQ(api_->APICloseChannel(data), 0);
    EXPECT_EQ(api_->APIReceive(data, buffer, &length, 0), QXER_HANDLE);
    EXPECT_EQ(api_->APIReceiveCancel(data), QXER_HANDLE);
    EXPECT_EQ(api_->APIReceiveCancel(12345), QXER_HANDLE);
}

TEST_F(ReceiveTest, CancelEndsTheWaitsOfThatMomentOnly) {
    int32_t h = Open(kLaser, 2);
    ASSERT_GT(h, 0);

    // Nobody waits: nothing of the cancel remains for the next receive.
    EXPECT_EQ(api_->APIReceiveCancel(h), 0);
    Received after = Receive(h, 8, 100);
    EXPECT_EQ(after.rc, QXER_TIMEOUT);

    // A cancel from another thread ends an unlimited wait. The cancel only
    // reaches a receive already waiting, so it is repeated until it does.
    std::future<Received> waiting = ReceiveAsync(h, 8, kWaitForever);
    for (int i = 0;
         i < 500 && waiting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++i) {
        EXPECT_EQ(api_->APIReceiveCancel(h), 0);
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(waiting.get().rc, QXER_NO_DATA);

    // An unlimited wait also ends when data arrives.
    std::future<Received> forData = ReceiveAsync(h, 8, kWaitForever);
    ASSERT_TRUE(sim_.PushData(h, Bytes("late")));
    if (forData.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        api_->APIReceiveCancel(h);
        FAIL() << "the data did not end the wait";
    }
    Received got = forData.get();
    EXPECT_EQ(got.rc, 4);
    EXPECT_EQ(got.data, "late");
}

TEST_F(ReceiveTest, TwoWaitersOneItemTheOtherEndsAtOnce) {
    int32_t h = Open(kLaser, 2);
    ASSERT_GT(h, 0);
    constexpr uint32_t kLongWait = 20000;
    std::future<Received> a = ReceiveAsync(h, 8, kLongWait);
    std::future<Received> b = ReceiveAsync(h, 8, kLongWait);
    // Both must be waiting when the item comes; nothing tells when they
    // are, so they are given a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sim_.PushData(h, Bytes("only")));

    Received ra = a.get();
    Received rb = b.get();
    const Received& winner = ra.rc == 4 ? ra : rb;
    const Received& loser = ra.rc == 4 ? rb : ra;
    EXPECT_EQ(winner.rc, 4);
    EXPECT_EQ(winner.data, "only");
    EXPECT_EQ(loser.rc, QXER_TIMEOUT);
    EXPECT_LT(loser.elapsedMs, kLongWait / 2) << "a wait ends at the first signal";
    EXPECT_EQ(Receive(h, 8, 0).rc, QXER_TIMEOUT) << "the item went to exactly one receiver";
}

}  // namespace
}  // namespace zirovu::test
