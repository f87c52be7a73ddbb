// Reading a channel's status against the core-service simulator: the
// synchronous request with the saved status that serves a second call
// within one second, and the asynchronous form through the status window,
// where the handlers save the answer, or an empty status when the request
// fails or times out.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "CPeerPacketWriter.h"
#include "LibrarySession.h"
#include "MessageWindow.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

// Checks how a channel's status is fetched, saved and handed out once. Without a status window
// APIGetStatus waits for the answer and keeps it only if the caller could not take it; with a
// window the call returns 0, a handler saves the outcome and posts QXM_STATUS, and the next call
// collects it. The simulator's request count and the captured trace show whether a result came
// from the saved copy or from a new request. Time-outs and ages are reached by advancing the
// library's clock, and some tests pass packets straight to HandleMessage instead of using the
// simulator.
const char* const kLaser = Simulator::kLaserPort;
constexpr uint32_t kStatusChan = 3;  // mode 0x0004, 12 status bytes
// The simulator's answer for this channel when no fault is set; getting these bytes back shows
// that an earlier fault left nothing behind.
const std::vector<uint8_t> kStatus = {0x4f, 0x4e, 0x4c, 0x49, 0x4e, 0x45,
                                      0x00, 0x00, 0xa0, 0x05, 0x00, 0x00};
// Written whenever a saved status is used, including a saved one without bytes, so its count
// separates saved results from fresh ones.
const char* const kSavedLine = "in RUVAzav::GetStatus use saved status...";

// The outcome of one call. length goes in as the buffer size and comes back as the size needed
// when the buffer was too small: offering 4 for a 12-byte status returns 12.
struct Status {
    int32_t rc = 0;
    int32_t length = 0;
    std::vector<uint8_t> bytes;
};

class StatusTest : public LibraryAgainstSimulator {
  protected:
    Status Get(int32_t handle, int32_t size, bool nullBuffer = false) {
        // The extra byte serves two purposes: it is a guard behind the offered size, and it keeps
        // the pointer non-null when size is 0, so a zero-length buffer differs from a missing one.
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1, 0xEE);
        Status s;
        s.length = size;
        s.rc = api_->APIGetStatus(handle, nullBuffer ? nullptr : buffer.data(), &s.length);
        // Only a positive rc is a byte count; on errors and on an empty status, bytes stays empty.
        if (s.rc > 0) s.bytes.assign(buffer.begin(), buffer.begin() + s.rc);
        EXPECT_EQ(buffer[static_cast<size_t>(size)], 0xEE) << "written beyond the length";
        return s;
    }

    int Requests() { return sim_.CountRequests(MSG_GET_STATUS); }

    void SetStatusWindow(int32_t handle, HWND window) {
        ASSERT_EQ(api_->APISetOption(handle, QXOPT_STATUS_WINDOW, &window), 0);
    }

    // Hands a status answer to the response handler, as if it were the
    // answer of an asynchronous request for `handle`.
    void DeliverAnswer(uint32_t handle, const std::vector<uint8_t>& bytes) {
        AnswerPacket answer{};
        answer.kind = PACKET_ANSWER;
        answer.id = 42;
        std::strcpy(answer.from, "ProvParallel");
        answer.data = CopyAsReceived(bytes);
        answer.length = static_cast<uint32_t>(bytes.size());
        // The user id ties an answer to its channel; the handler saves the status under this
        // handle.
        answer.userId = handle;
        // The answer handler returns 1 even for a packet that is not a status answer; the request
        // handler returns 0.
        EXPECT_EQ(api_->HandleMessage(HANDLER_ANSWER, &answer), 1);
    }

    static std::vector<uint8_t> StatusAnswer(const std::vector<uint8_t>& status) {
        CPeerPacketWriter w;
        EXPECT_TRUE(w.BuildStatusAnswer(status.data(), static_cast<int32_t>(status.size())));
        // Copied out because the writer, and the buffer it owns, end with this function. The
        // packet is 8 bytes longer than the status: 20 for 12.
        return std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length());
    }
};

TEST_F(StatusTest, SynchronousStatusIsKeptForOneSecondWhenItDidNotFit) {
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    // This test later inspects the complete request list, not just status requests, so whatever
    // opening the channel sent has to go first.
    sim_.ClearRequests();
    TraceCapture trace;

    // Nothing between the two calls but the clock moving on: the saved
    // status is younger than a second.
    Status tooSmall = Get(h, 0);
    // 900 ms leaves 100 ms of room below the limit for time that passes between the calls. For the
    // same reason both results are checked only after the second call.
    AdvanceTickForTesting(900);
    Status saved = Get(h, 12);
    EXPECT_EQ(tooSmall.rc, QXER_BUFFER_SIZE);
    EXPECT_EQ(tooSmall.length, 12);
    EXPECT_EQ(saved.rc, 12);
    EXPECT_EQ(saved.bytes, kStatus);
    EXPECT_EQ(saved.length, 12);
    EXPECT_EQ(trace.Count(kSavedLine), 1);

    // One request: type, the printer channel, the provider printer name.
    std::vector<Simulator::Request> sent = sim_.Requests();
    ASSERT_EQ(sent.size(), 1u) << "the second call was served from the saved status";
    EXPECT_EQ(sent[0].receiver, Simulator::kLaserProvider);
    // Fourteen bytes: the type 0x10030003 with its low byte first, the channel number 3 as four
    // bytes, and the port name with its terminating zero.
    const std::vector<uint8_t> expected = {0x03, 0x00, 0x03, 0x10, 3,   0,   0,
                                           0,    'L',  'P',  'T',  '1', ':', 0};
    EXPECT_EQ(sent[0].bytes, expected);

    Status fresh = Get(h, 12);
    EXPECT_EQ(fresh.rc, 12) << "a delivered status is not kept";
    EXPECT_EQ(Requests(), 2);

    // Four bytes cannot hold twelve, so this answer is saved again, which sets up the age check
    // below.
    EXPECT_EQ(Get(h, 4).rc, QXER_BUFFER_SIZE);
    EXPECT_EQ(Requests(), 3);
    // The limit is exclusive: at an age of exactly 1000 ms the saved copy is ignored and a fourth
    // request goes out.
    AdvanceTickForTesting(1000);
    EXPECT_EQ(Get(h, 12).rc, 12);
    EXPECT_EQ(Requests(), 4) << "from 1000 ms on the saved status is stale";
    EXPECT_EQ(trace.Count(kSavedLine), 1);
}

TEST_F(StatusTest, NullBufferKeepsTheStatusForTheNextCall) {
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    // The parameter error is raised only after the status has been fetched and saved, so this call
    // costs the one request that serves all three calls.
    EXPECT_EQ(Get(h, 12, /*nullBuffer=*/true).rc, QXER_PARAMETER);
    EXPECT_EQ(Get(h, 12, /*nullBuffer=*/true).rc, QXER_PARAMETER) << "still kept";
    EXPECT_EQ(Get(h, 12).bytes, kStatus);
    EXPECT_EQ(Requests(), 1);
}

TEST_F(StatusTest, AnEmptyStatusNeedsABufferAsAnyOtherAndIsNotKept) {
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    // Four empty answers, one for each case below; the fifth call then gets the normal status.
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=4 result=0"));
    sim_.ClearRequests();
    TraceCapture trace;
    struct Case {
        int32_t size;
        bool nullBuffer;
        int32_t rc;
    };
    for (const Case& c : {Case{12, true, QXER_PARAMETER}, Case{0, true, QXER_PARAMETER},
                          Case{12, false, 0}, Case{0, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.size << (c.nullBuffer ? " no buffer" : " buffer"));
        Status s = Get(h, c.size, c.nullBuffer);
        EXPECT_EQ(s.rc, c.rc);
        // An empty status leaves the caller's length alone, unlike a buffer that is too small,
        // where the needed size is written back.
        EXPECT_EQ(s.length, c.size);
    }
    EXPECT_EQ(Requests(), 4) << "each call asked: an empty status is not kept";
    EXPECT_EQ(trace.Count(kSavedLine), 0);
    EXPECT_EQ(Get(h, 12).bytes, kStatus);
    EXPECT_EQ(Requests(), 5);
}

TEST_F(StatusTest, SynchronousAnswerResultsAndFailures) {
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    // line is the trace text expected for an answer that cannot be decoded, or null where the
    // answer is valid and its result is simply passed on.
    struct Case {
        const char* fault;
        int32_t rc;
        const char* line;
    };
    const Case cases[] = {
        {"MSG_GET_STATUS times=1 result=0", 0, nullptr},
        {"MSG_GET_STATUS times=1 result=-3", QXER_NOT_AVAILABLE, nullptr},
        {"MSG_GET_STATUS times=1 wrongtype", QXER_COMMUNICATION, "in APIGetStatus decode error"},
        {"MSG_GET_STATUS times=1 malformed", QXER_COMMUNICATION, "in APIGetStatus decode error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim_.SetFault(c.fault));
        TraceCapture trace;
        Status s = Get(h, 12);
        EXPECT_EQ(s.rc, c.rc);
        if (c.line != nullptr) {
            EXPECT_EQ(trace.Count(c.line), 1);
            // An undecodable answer is also dumped, exactly once.
            EXPECT_EQ(trace.CountPrefix("DUMP "), 1);
        }
    }
    // None of these left a status behind.
    EXPECT_EQ(Get(h, 12).bytes, kStatus);
    // Four faulty answers and the final good one: every call had to ask.
    EXPECT_EQ(Requests(), 5);
}

TEST_F(StatusTest, SynchronousRequestWithoutAnswerIsACommunicationError) {
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=1 drop"));
    TraceCapture trace;
    // Get blocks until the request is ended, so it runs on its own thread while this one moves the
    // clock. The future's destructor waits for that thread, so the captured references stay valid
    // even if an assertion leaves the test early.
    std::future<Status> waiting = std::async(std::launch::async, [&] { return Get(h, 12); });
    // The clock may move only once the request is out; a request started after the jump would
    // count its time-out from the new time and not expire.
    ASSERT_TRUE(sim_.WaitForRequests(MSG_GET_STATUS, 1, 5000));
    // Past the request's time-out; the watchdog ends it at its next sweep.
    AdvanceTickForTesting(api_->RequestTimeoutLong() + 1);
    // Ten seconds of real time, because the watchdog's sweep does not run on the clock advanced
    // here.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get().rc, QXER_COMMUNICATION);
    char line[64];
    // The trace keeps the precise cause, QXER_NO_ANSWER, while the caller sees the general
    // communication error.
    std::snprintf(line, sizeof(line), "in APITGetStatus Req&Recv error=%d", QXER_NO_ANSWER);
    EXPECT_EQ(trace.Count(line), 1);
}

TEST_F(StatusTest, RefusalsComeBeforeAnyRequest) {
    int32_t noStatus = Open(Simulator::kInkjetPort, 2);  // mode 0x0003
    ASSERT_GT(noStatus, 0);
    // Even a status saved on the channel is not handed out.
    DeliverAnswer(static_cast<uint32_t>(noStatus), StatusAnswer(kStatus));
    sim_.ClearRequests();
    EXPECT_EQ(Get(noStatus, 12).rc, QXER_NOT_AVAILABLE);
    EXPECT_EQ(Get(4711, 12).rc, QXER_HANDLE);
    uint8_t buffer[4];
    // The missing length is reported although this channel has no status at all, so that check
    // comes before the one on the channel's mode.
    EXPECT_EQ(api_->APIGetStatus(noStatus, buffer, nullptr), QXER_PARAMETER);
    EXPECT_EQ(Requests(), 0);
}

TEST_F(StatusTest, AsynchronousStatusArrivesThroughTheStatusWindow) {
    MessageWindow window;
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    SetStatusWindow(h, window.Get());

    EXPECT_EQ(Get(h, 12).rc, 0) << "the call only sends the request";
    std::vector<MSG> posted = window.WaitFor(QXM_STATUS, 1);
    ASSERT_EQ(posted.size(), 1u);
    // The message carries the channel handle, so one window can serve several channels.
    EXPECT_EQ(posted[0].lParam, h);
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(Requests(), 1);

    // With a status window a saved status has no age limit.
    Status small = Get(h, 4);
    EXPECT_EQ(small.rc, QXER_BUFFER_SIZE);
    EXPECT_EQ(small.length, 12);
    // Five seconds would make the copy stale without a window; here it is still delivered, and the
    // request count stays at 1.
    AdvanceTickForTesting(5000);
    EXPECT_EQ(Get(h, 12).bytes, kStatus);
    EXPECT_EQ(Requests(), 1);

    EXPECT_EQ(Get(h, 12).rc, 0) << "the delivered status was cleared: a new request";
    EXPECT_EQ(window.WaitFor(QXM_STATUS, 1).size(), 1u);
    EXPECT_EQ(Requests(), 2);
}

TEST_F(StatusTest, AsynchronousAnswersWithoutStatus) {
    MessageWindow window;
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    SetStatusWindow(h, window.Get());
    // next is what the call after the first one returns: with a window, the first call gives 0
    // whatever the answer will be.
    struct Case {
        const char* fault;
        int32_t next;
    };
    const Case cases[] = {
        {"MSG_GET_STATUS times=1 result=0", QXER_COMMUNICATION},
        {"MSG_GET_STATUS times=1 result=-3", QXER_NOT_AVAILABLE},
        {"MSG_GET_STATUS times=1 wrongtype", 0},  // not a status answer: nothing saved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim_.SetFault(c.fault));
        TraceCapture trace;
        ASSERT_EQ(Get(h, 12).rc, 0);
        // A wrong answer type posts no message, so there is nothing to wait for directly. A
        // second, normal request serves as the marker that the first answer has been handled.
        if (c.next == 0) {
            // Answers are handled in arrival order: once the status of a
            // second request is announced, the first answer has been seen.
            ASSERT_EQ(Get(h, 12).rc, 0);
            EXPECT_EQ(window.WaitFor(QXM_STATUS, 1).size(), 1u);
            EXPECT_EQ(trace.Count("in RUVazav not handled response received"), 1);
            EXPECT_TRUE(window.Take(QXM_STATUS).empty()) << "one message, for the second answer";
            // Collecting the status also clears it, leaving the channel empty.
            EXPECT_EQ(Get(h, 12).bytes, kStatus);
            continue;
        }
        ASSERT_EQ(window.WaitFor(QXM_STATUS, 1).size(), 1u);
        // An answer with result 0 reads as 0 in the synchronous form but as a communication error
        // here, since the channel then holds a saved status without bytes.
        EXPECT_EQ(Get(h, 12).rc, c.next);
        EXPECT_EQ(trace.Count(kSavedLine), 1);
    }
}

TEST_F(StatusTest, AsynchronousRequestThatTimesOutSavesAnEmptyStatus) {
    MessageWindow window;
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    SetStatusWindow(h, window.Get());
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=1 drop"));

    TraceCapture trace;
    ASSERT_EQ(Get(h, 12).rc, 0);
    // As in the synchronous case, the request must be out before the clock jumps past its
    // time-out.
    ASSERT_TRUE(sim_.WaitForRequests(MSG_GET_STATUS, 1, 5000));
    AdvanceTickForTesting(api_->RequestTimeoutLong() + 1);
    // Runs the sweep at once instead of waiting for the watchdog's next turn.
    api_->Requester().SweepForTesting();
    std::vector<MSG> posted = window.WaitFor(QXM_STATUS, 1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].lParam, h);
    char line[80];
    std::snprintf(line, sizeof(line),
                  "in RUVazav::RequestHandler StatusRequest(Channel=%ld) failed",
                  static_cast<long>(h));
    EXPECT_EQ(trace.Count(line), 1);
    EXPECT_EQ(trace.CountPrefix("in RUVazav::RequestHandler result=4, id="), 1);

    EXPECT_EQ(Get(h, 12).rc, QXER_COMMUNICATION);
    // An empty status is handed out once, like a real one; after that the channel asks again.
    EXPECT_EQ(Get(h, 12).rc, 0) << "the empty status was cleared: a new request";
}

TEST_F(StatusTest, RequestOutcomesSaveAnEmptyStatusOnlyForFailedChannelRequests) {
    MessageWindow window;
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    SetStatusWindow(h, window.Get());
    // One request outcome, passed directly to the handler. lines grows with what it finds: one
    // line for each outcome, a second when a channel's request failed, and a third when that
    // channel is not open.
    struct Case {
        int32_t result;
        uint32_t userId;
        int lines;  // trace lines of the handler
        bool saved;
    };
    const Case cases[] = {
        {REQUEST_DELIVERED, static_cast<uint32_t>(h), 1, false},
        {REQUEST_TIMED_OUT, 0, 1, false},
        {REQUEST_NO_RECEIVER, 4711, 3, false},  // failed, channel not open: a warning
        {REQUEST_NO_RECEIVER, static_cast<uint32_t>(h), 2, true},
        {REQUEST_FAILED, static_cast<uint32_t>(h), 2, true},
    };
    // User id 0 belongs to no channel, so even a time-out adds no second line and saves nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << "/" << c.userId);
        TraceCapture trace;
        RequestResult outcome{c.result, 9, c.userId};
        EXPECT_EQ(api_->HandleMessage(HANDLER_REQUEST, &outcome), 0);
        EXPECT_EQ(trace.TextsFrom("RUVazav").size(), static_cast<size_t>(c.lines));
        if (c.userId == 4711) {
            EXPECT_EQ(trace.Count("in RUVazav::RequestHandler Warning! not found channel"), 1);
        }
        EXPECT_EQ(window.Take(QXM_STATUS).size(), c.saved ? 1u : 0u);
        if (c.saved) {
            // Collecting the error clears it, so the next case starts with nothing saved.
            EXPECT_EQ(Get(h, 12).rc, QXER_COMMUNICATION);
        }
    }
    // The calls above were all answered from saved statuses; had one been missing, a request would
    // have been counted.
    EXPECT_EQ(Requests(), 0);
}

TEST_F(StatusTest, AsynchronousRequestThatCannotBeDeliveredSavesAnEmptyStatus) {
    MessageWindow window;
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    SetStatusWindow(h, window.Get());
    // Stopped only after the channel is open and the window set, so that the status request is the
    // first thing to fail.
    sim_.Stop();  // the provider's receiver is gone

    TraceCapture trace;
    // The request is queued; its delivery fails on the send thread.
    EXPECT_EQ(Get(h, 12).rc, 0);
    std::vector<MSG> posted = window.WaitFor(QXM_STATUS, 1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(trace.CountPrefix("in RUVazav::RequestHandler result=1, id="), 1);
    EXPECT_EQ(trace.CountPrefix("in RUVazav::RequestHandler StatusRequest(Channel="), 1);
    EXPECT_EQ(Get(h, 12).rc, QXER_COMMUNICATION);
}

TEST_F(StatusTest, StatusAnswerSavedByTheResponseHandler) {
    int32_t h = Open(kLaser, kStatusChan);
    ASSERT_GT(h, 0);
    TraceCapture trace;
    // No status window is set, yet the answer is saved: the handler goes by the user id, and the
    // window only matters for the message.
    DeliverAnswer(static_cast<uint32_t>(h), StatusAnswer(kStatus));
    char opening[96];
    std::snprintf(opening, sizeof(opening),
                  "in RUVazav::ResponseHandler from=ProvParallel userId=%d id=42 len=20", h);
    EXPECT_EQ(trace.Count(opening), 1);
    EXPECT_EQ(Get(h, 12).bytes, kStatus);
    EXPECT_EQ(Requests(), 0) << "served from the saved status";

    // An answer that is not a status answer saves nothing.
    CPeerPacketWriter send;
    ASSERT_TRUE(send.BuildSendAnswer(0));
    DeliverAnswer(static_cast<uint32_t>(h),
                  std::vector<uint8_t>(send.Buffer(), send.Buffer() + send.Length()));
    EXPECT_EQ(trace.Count("in RUVazav not handled response received"), 1);
    EXPECT_EQ(trace.Count("DUMP 8 bytes"), 1);
    // The first status was already delivered above, so these bytes come from a new request, the
    // only one in this test.
    EXPECT_EQ(Get(h, 12).bytes, kStatus);
    EXPECT_EQ(Requests(), 1);
}

}  // namespace
}  // namespace zirovu::test
