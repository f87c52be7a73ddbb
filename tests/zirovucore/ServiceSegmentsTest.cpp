// The segments that the core makes for every mailbox in service mode: made
// with the mailbox layout only for a receiver whose mailbox exists, and let
// go once they are neither kept nor written to for a while, so that a core
// running for months holds no segment of every client it ever served.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/KernelObjects.h"
#include "common/ScopedHandle.h"
#include "common/SvcCheck.h"
#include "core/engine/ServiceSegments.h"

namespace zirovu::core {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kSize = 4096;

std::string SegmentName(const std::string& receiver) {
    return AddNamePrefix(("QXReceiver@" + receiver).c_str(), NAME_SHARED, KIND_MEMORY);
}

// The owner's part of a mailbox in service mode: the mutex only.
class OwnedMailbox {
  public:
    explicit OwnedMailbox(const std::string& receiver) {
        const std::string name =
            AddNamePrefix(("Mutex_QXReceiver@" + receiver).c_str(), NAME_SHARED, KIND_SYNC);
        m_mutex.Set(::CreateMutexA(nullptr, FALSE, name.c_str()));
    }
    bool IsValid() const { return m_mutex.IsValid(); }
    HANDLE Mutex() const { return m_mutex.Get(); }

  private:
    ScopedHandle m_mutex;
};

bool SegmentExists(const std::string& receiver) {
    ScopedHandle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, SegmentName(receiver).c_str()));
    return mapping.IsValid();
}

TEST(ServiceSegments, MadeWithTheMailboxLayoutAndLetGoWhenNeitherKeptNorWritten) {
    const std::string pid = std::to_string(::GetCurrentProcessId());
    const std::string client = "SegClient" + pid, other = "SegOther" + pid;
    OwnedMailbox clientMailbox(client), otherMailbox(other);
    ASSERT_TRUE(clientMailbox.IsValid());
    ASSERT_TRUE(otherMailbox.IsValid());
    ServiceSegments segments(kSize);

    // No mailbox, no segment.
    EXPECT_FALSE(segments.Ensure("SegNobody" + pid));
    EXPECT_FALSE(SegmentExists("SegNobody" + pid));

    ASSERT_TRUE(segments.Ensure(client));
    ASSERT_TRUE(segments.Ensure(other));
    EXPECT_TRUE(segments.Created(client));
    {
        ScopedHandle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, SegmentName(client).c_str()));
        ASSERT_TRUE(mapping.IsValid());
        ScopedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 12));
        ASSERT_TRUE(view.IsValid());
        const auto* header = static_cast<const uint32_t*>(view.Get());
        EXPECT_EQ(header[0], kSize);  // total
        EXPECT_EQ(header[1], 0u);     // head
        EXPECT_EQ(header[2], 0u);     // tail
    }
    EXPECT_EQ(segments.Count(), 2u);

    const auto keepClient = [&](const std::string& name) { return name == client; };
    // Written to just now: both stay, kept or not.
    EXPECT_EQ(segments.ForgetUnused(keepClient, milliseconds(60000)), 0u);
    EXPECT_EQ(segments.Count(), 2u);
    // Idle long enough: only the kept one stays; the other's segment, which
    // nobody else holds, is gone with the core's handle.
    EXPECT_EQ(segments.ForgetUnused(keepClient, milliseconds(0)), 1u);
    EXPECT_EQ(segments.Count(), 1u);
    EXPECT_TRUE(SegmentExists(client));
    EXPECT_FALSE(SegmentExists(other));

    // Asked for again, it is made again.
    ASSERT_TRUE(segments.Ensure(other));
    EXPECT_TRUE(SegmentExists(other));
    EXPECT_EQ(segments.Count(), 2u);
}

// A client's segment starts empty: the core lets go of a gone client's
// segment at once, and empties one it holds for a new client of the name.
TEST(ServiceSegments, EmptiedForANewClientAndForgottenWithAGoneOne) {
    const std::string client = "SegReused" + std::to_string(::GetCurrentProcessId());
    OwnedMailbox mailbox(client);
    ASSERT_TRUE(mailbox.IsValid());
    ServiceSegments segments(kSize);
    ASSERT_TRUE(segments.Ensure(client));
    {
        ScopedHandle mapping(
            ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, SegmentName(client).c_str()));
        ASSERT_TRUE(mapping.IsValid());
        ScopedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 12));
        ASSERT_TRUE(view.IsValid());
        auto* header = static_cast<uint32_t*>(view.Get());
        header[1] = 40;  // what a gone client left unread
        header[2] = 120;
        EXPECT_TRUE(segments.Empty(client));
        EXPECT_EQ(header[0], kSize);
        EXPECT_EQ(header[1], 0u);
        EXPECT_EQ(header[2], 0u);
    }
    EXPECT_FALSE(segments.Empty("SegNeverMade"));
    EXPECT_TRUE(segments.Forget(client));
    EXPECT_FALSE(SegmentExists(client)) << "nobody else holds it";
    EXPECT_FALSE(segments.Forget(client));
    EXPECT_EQ(segments.Count(), 0u);
}

// The wait for one client's mailbox mutex (bounded) holds up no other
// client's first segment.
TEST(ServiceSegments, AClientThatHoldsItsMutexDelaysNoOtherClientsSegment) {
    const std::string pid = std::to_string(::GetCurrentProcessId());
    const std::string stuck = "SegStuck" + pid, other = "SegQuick" + pid;
    OwnedMailbox stuckMailbox(stuck), otherMailbox(other);
    ASSERT_TRUE(stuckMailbox.IsValid());
    ASSERT_TRUE(otherMailbox.IsValid());
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(stuckMailbox.Mutex(), 0));
    // A wait far longer than this test: the stuck one waits until the
    // mutex is let go below.
    ServiceSegments segments(kSize, 20000);
    std::atomic<bool> stuckDone{false};
    bool stuckMade = false;
    std::thread waiter([&] {
        stuckMade = segments.Ensure(stuck);
        stuckDone = true;
    });
    ::Sleep(200);  // the waiter is in its wait for the held mutex
    EXPECT_TRUE(segments.Ensure(other));
    EXPECT_FALSE(stuckDone.load()) << "the other client's segment waited for the stuck one";
    EXPECT_TRUE(SegmentExists(other));
    ::ReleaseMutex(stuckMailbox.Mutex());
    waiter.join();
    EXPECT_TRUE(stuckMade) << "made once its client let go of the mutex";
    EXPECT_EQ(segments.Count(), 2u);
}

}  // namespace
}  // namespace zirovu::core
