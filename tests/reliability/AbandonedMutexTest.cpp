// A process that dies holding a mailbox's mutex: the library's own mailbox
// (its receive thread takes the abandoned mutex over) and the mailbox of a
// provider receiver (its send thread does). The library checks the segment
// when it takes such a mutex, drops a half-written queue, and goes on;
// while the mutex is held, calls still return within their time-out.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "LibraryThroughDll.h"
#include "ReliabilityTestUtil.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

constexpr DWORD kWatchdogSecond = 1000;
constexpr DWORD kSchedulingSlack = 500;

class AbandonedMutex : public LibraryThroughDll {};

// The trace lines of both processes that name `part`, for a failure's message.
std::string LinesAbout(const TraceCapture& trace, const std::string& part) {
    std::string out = "trace lines about " + part + ":";
    for (const std::string& line : trace.Lines())
        if (line.find(part) != std::string::npos) out += "\n  " + line;
    return out;
}

TEST_F(AbandonedMutex, OwnMailboxIsCheckedWhenItsHolderDies) {
    struct Case {
        const char* mode;
        const char* outcome;
    } cases[] = {
        {"hold-wake", "mutex abandoned, queue intact"},
        {"halfwrite-wake", "mutex abandoned, queue dropped (only one of head and tail is set)"},
    };
    const std::string where = "in CMailbox::Lock QXReceiver@" + OwnReceiver() + ": ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        watchdog_.Step(c.mode);
        TraceCapture trace;
        MutexHolder holder;
        // Woken by the holder, the receive thread now waits for the mutex.
        ASSERT_TRUE(holder.Start(c.mode, OwnReceiver()));
        holder.Kill();
        EXPECT_TRUE(WaitForTrace(trace, where + c.outcome, 5000))
            << "no trace line \"" << where + c.outcome << "\"";
        ExpectLibraryWorks(std::string("after the holder died (") + c.mode + ")");
    }
}

TEST_F(AbandonedMutex, CallsReturnInTimeWhileAPeerHoldsAMutexAndWorkAfterItsDeath) {
    struct Case {
        const char* what;
        std::string receiver;  // whose mailbox the peer holds
    } cases[] = {
        {"the library's own mailbox", OwnReceiver()},
        {"the provider's mailbox", Simulator::kLaserProvider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watchdog_.Step(c.what);
        TraceCapture trace;
        MutexHolder holder;
        ASSERT_TRUE(holder.Start("hold", c.receiver));
        // The answer (own mailbox) or the request (provider's) cannot be
        // written while the peer holds the lock: the call ends by time-out.
        unsigned char id[512];
        int length = sizeof(id);
        DWORD start = ::GetTickCount();
        EXPECT_EQ(QXER_COMMUNICATION,
                  VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, id, &length));
        EXPECT_LE(::GetTickCount() - start, RequestTimeout() + kWatchdogSecond + kSchedulingSlack);
        holder.Kill();
        ExpectLibraryWorks(std::string("after the holder of ") + c.what + " died");
        // Whoever takes the mutex next checks the queue: the thread still
        // waiting for it, or the first delivery after the send thread's
        // bounded wait gave up.
        EXPECT_TRUE(WaitForTrace(
            trace, "QXReceiver@" + c.receiver + ": mutex abandoned, queue intact", 5000))
            << LinesAbout(trace, "QXReceiver@" + c.receiver);
    }
}

}  // namespace
}  // namespace zirovu::test
