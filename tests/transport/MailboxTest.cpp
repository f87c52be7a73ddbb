// The mailbox's named objects, its result codes, its event rule, a reader's
// claim under the lock, what it does with segments that are broken, oversized
// or left behind by a process that died holding the mutex, and a writer's
// bounded wait for a mutex that another process keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CMailbox.h"
#include "SvcCheck.h"
#include "TransportTestUtil.h"

namespace zirovu {
namespace {

using test::Bytes;
using test::PeerProcess;
using test::TraceCapture;
using test::UniqueName;

std::string Base(const std::string& receiver) {
    return MakeReceiverName(receiver.c_str());
}

bool IsSignalled(HANDLE event) {
    return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void Store(uint8_t* view, uint32_t offset, uint32_t value) {
    std::memcpy(view + offset, &value, 4);
}

// Reads one record; returns its bytes or fails the test.
std::vector<uint8_t> ReadOne(CMailbox& box) {
    uint8_t* block = nullptr;
    int32_t n = box.Read(&block);
    EXPECT_GE(n, 0);
    if (n < 0) return {};
    std::vector<uint8_t> bytes(block, block + n);
    std::free(block);
    return bytes;
}

TEST(MailboxNames, ObjectsCarryTheirNamespacePrefixes) {
    const std::string receiver = UniqueName("MbNames");
    EXPECT_EQ(Base(receiver), "QXReceiver@" + receiver);
    EXPECT_EQ(ReceiverExists(receiver.c_str()), 0);
    {
        CMailbox owner;
        ASSERT_EQ(owner.Create(Base(receiver).c_str(), 100, NAME_SHARED), MAILBOX_OK);
        EXPECT_EQ(owner.Total(), 120u);
        EXPECT_EQ(ReceiverExists(receiver.c_str()), 1);
        // Wine has sessions and no core service runs as a service here:
        // mutex and event are global, the segment is local.
        ScopedHandle mutex(
            ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, ("Global\\Mutex_" + Base(receiver)).c_str()));
        ScopedHandle event(
            ::OpenEventA(EVENT_ALL_ACCESS, FALSE, ("Global\\Event_" + Base(receiver)).c_str()));
        ScopedHandle local(
            ::OpenFileMappingA(FILE_MAP_READ, FALSE, ("Local\\" + Base(receiver)).c_str()));
        ScopedHandle global(
            ::OpenFileMappingA(FILE_MAP_READ, FALSE, ("Global\\" + Base(receiver)).c_str()));
        EXPECT_TRUE(mutex.IsValid());
        EXPECT_TRUE(event.IsValid());
        EXPECT_TRUE(local.IsValid());
        EXPECT_FALSE(global.IsValid());
    }
    EXPECT_EQ(ReceiverExists(receiver.c_str()), 0);
}

TEST(MailboxCodes, CreateAndOpenResults) {
    const std::string taken = UniqueName("MbTaken");
    CMailbox first;
    ASSERT_EQ(first.Create(Base(taken).c_str(), 64, NAME_SHARED), MAILBOX_OK);
    std::vector<uint8_t> record = Bytes(10, 1);
    ASSERT_EQ(first.Write(record.data(), 10), MAILBOX_OK);

    // A second owner of the same name is refused and leaves the first alone.
    CMailbox second;
    EXPECT_EQ(second.Create(Base(taken).c_str(), 64, NAME_SHARED), MAILBOX_EXISTS);
    EXPECT_TRUE(IsSignalled(first.EventHandle()));
    EXPECT_EQ(ReadOne(first), record);

    // Unknown receiver.
    CMailbox unknown;
    EXPECT_EQ(unknown.Open(Base(UniqueName("MbNobody")).c_str(), NAME_SHARED), MAILBOX_NO_RECEIVER);

    // Only the mutex exists (a service-mode receiver before its segment).
    const std::string mutexOnly = UniqueName("MbMutexOnly");
    ScopedHandle mutex(
        ::CreateMutexA(nullptr, FALSE, ("Global\\Mutex_" + Base(mutexOnly)).c_str()));
    ASSERT_TRUE(mutex.IsValid());
    CMailbox halfThere;
    EXPECT_EQ(halfThere.Open(Base(mutexOnly).c_str(), NAME_SHARED), MAILBOX_FAILED);
    EXPECT_EQ(halfThere.OpenForDelivery(Base(mutexOnly).c_str(), NAME_SHARED), MAILBOX_FAILED);

    // The event's name belongs to an object of another type.
    const std::string clash = UniqueName("MbClash");
    ScopedHandle wrongType(
        ::CreateMutexA(nullptr, FALSE, ("Global\\Event_" + Base(clash)).c_str()));
    ASSERT_TRUE(wrongType.IsValid());
    CMailbox clashing;
    EXPECT_EQ(clashing.Create(Base(clash).c_str(), 64, NAME_SHARED), MAILBOX_FAILED);

    // Only the segment's name is taken.
    const std::string segmentTaken = UniqueName("MbSegTaken");
    ScopedHandle mapping(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              4096, ("Local\\" + Base(segmentTaken)).c_str()));
    ASSERT_TRUE(mapping.IsValid());
    CMailbox late;
    EXPECT_EQ(late.Create(Base(segmentTaken).c_str(), 64, NAME_SHARED), MAILBOX_EXISTS);
}

TEST(MailboxQueue, WriterAndOwnerKeepTheEventRule) {
    const std::string receiver = UniqueName("MbQueue");
    CMailbox owner;
    ASSERT_EQ(owner.Create(Base(receiver).c_str(), 100, NAME_SHARED), MAILBOX_OK);
    EXPECT_TRUE(owner.IsEmpty());
    EXPECT_FALSE(IsSignalled(owner.EventHandle()));

    CMailbox writer;
    ASSERT_EQ(writer.Open(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
    EXPECT_EQ(writer.Total(), 120u);
    std::vector<uint8_t> a = Bytes(30, 1), b = Bytes(40, 2), full = Bytes(100, 3);
    ASSERT_EQ(writer.Write(a.data(), 30), MAILBOX_OK);
    ASSERT_EQ(writer.Write(b.data(), 40), MAILBOX_OK);
    EXPECT_EQ(writer.Write(a.data(), 30), MAILBOX_FULL);
    EXPECT_TRUE(IsSignalled(owner.EventHandle()));
    EXPECT_FALSE(owner.IsEmpty());

    EXPECT_EQ(ReadOne(owner), a);
    EXPECT_TRUE(IsSignalled(owner.EventHandle()));  // one record left
    EXPECT_EQ(ReadOne(owner), b);
    EXPECT_FALSE(IsSignalled(owner.EventHandle()));
    uint8_t* none = nullptr;
    EXPECT_EQ(owner.Read(&none), MAILBOX_EMPTY);

    // The whole capacity fits an empty mailbox; one byte more never does.
    std::vector<uint8_t> tooBig = Bytes(101, 4);
    EXPECT_EQ(writer.Write(tooBig.data(), 101), MAILBOX_TOO_LARGE);
    CMailbox deliverer;  // the send thread's way in: size read under the lock
    ASSERT_EQ(deliverer.OpenForDelivery(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
    EXPECT_EQ(deliverer.Write(tooBig.data(), 101), MAILBOX_TOO_LARGE);
    EXPECT_EQ(deliverer.Write(full.data(), 100), MAILBOX_OK);
    EXPECT_EQ(ReadOne(owner), full);
}

// What a claim saw while Read still held the lock.
struct ClaimProbe {
    bool take = false;
    CMailbox* writer = nullptr;  // tries the lock from another thread
    CMailbox* owner = nullptr;
    std::vector<std::vector<uint8_t>> offered;
    std::vector<int32_t> writeDuringClaim;
    std::vector<bool> eventSetDuringClaim;

    static bool Claim(uint8_t* block, uint32_t length, void* self) {
        auto* probe = static_cast<ClaimProbe*>(self);
        probe->offered.emplace_back(block, block + length);
        const uint8_t one = 1;
        int32_t rc = MAILBOX_FAILED;
        std::thread([&] { rc = probe->writer->Write(&one, 1); }).join();
        probe->writeDuringClaim.push_back(rc);
        probe->eventSetDuringClaim.push_back(IsSignalled(probe->owner->EventHandle()));
        if (probe->take) std::free(block);
        return probe->take;
    }
};

TEST(MailboxQueue, AClaimIsOfferedEachRecordBeforeTheResetAndTheRelease) {
    for (bool take : {true, false}) {
        SCOPED_TRACE(take ? "claim takes" : "claim declines");
        const std::string receiver = UniqueName("MbClaim");
        CMailbox owner, writer;
        ASSERT_EQ(owner.Create(Base(receiver).c_str(), 100, NAME_SHARED), MAILBOX_OK);
        ASSERT_EQ(writer.Open(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
        writer.SetLockTimeout(0);
        std::vector<uint8_t> a = Bytes(20, 1), b = Bytes(30, 2);
        ASSERT_EQ(writer.Write(a.data(), 20), MAILBOX_OK);
        ASSERT_EQ(writer.Write(b.data(), 30), MAILBOX_OK);

        ClaimProbe probe;
        probe.take = take;
        probe.writer = &writer;
        probe.owner = &owner;
        for (const auto& expected : {a, b}) {
            uint8_t* block = nullptr;
            EXPECT_EQ(owner.Read(&block, &ClaimProbe::Claim, &probe),
                      static_cast<int32_t>(expected.size()));
            if (take) {
                EXPECT_EQ(block, nullptr);
            } else {
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(std::vector<uint8_t>(block, block + expected.size()), expected);
                std::free(block);
            }
        }
        ASSERT_EQ(probe.offered.size(), 2u);
        EXPECT_EQ(probe.offered[0], a);
        EXPECT_EQ(probe.offered[1], b);
        // Under the lock: a writer that only tries it is refused, and the
        // event of the last record is still set.
        EXPECT_EQ(probe.writeDuringClaim, (std::vector<int32_t>{MAILBOX_BUSY, MAILBOX_BUSY}));
        EXPECT_EQ(probe.eventSetDuringClaim, (std::vector<bool>{true, true}));
        // The event rule holds whoever took the record.
        EXPECT_FALSE(IsSignalled(owner.EventHandle()));
        uint8_t* none = nullptr;
        EXPECT_EQ(owner.Read(&none, &ClaimProbe::Claim, &probe), MAILBOX_EMPTY);
        EXPECT_EQ(probe.offered.size(), 2u) << "nothing offered from an empty queue";
    }
}

TEST(MailboxHostile, WriterRefusesSegmentsItCannotTrust) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t value;
    } cases[] = {
        // Wine maps whole pages: 4096 bytes are there, 4097 are not.
        {"size beyond the mapped view", 0, 4097},
        {"size too small for any record", 0, 19},
        {"head far outside, tail empty", 4, 0x7FFFFFF0},
        {"tail set, head not", 8, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string receiver = UniqueName("MbRefuse");
        CMailbox owner;
        ASSERT_EQ(owner.Create(Base(receiver).c_str(), 100, NAME_SHARED), MAILBOX_OK);
        ASSERT_GE(owner.Mapped(), 4096u);
        Store(owner.View(), c.offset, c.value);
        std::vector<uint8_t> before(owner.View(), owner.View() + 120);

        TraceCapture trace;
        CMailbox writer;
        ASSERT_EQ(writer.OpenForDelivery(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
        std::vector<uint8_t> record = Bytes(8, 9);
        EXPECT_EQ(writer.Write(record.data(), 8), MAILBOX_CORRUPT);
        EXPECT_EQ(std::vector<uint8_t>(owner.View(), owner.View() + 120), before);
        EXPECT_TRUE(test::WaitForTransportTrace(
            trace, "in CMailbox::Write " + Base(receiver) + " refused", 0));
        // The owner is woken: its reader puts its size back and drops a
        // queue it cannot trust, and the next delivery gets through.
        EXPECT_TRUE(IsSignalled(owner.EventHandle()));
        uint8_t* block = nullptr;
        EXPECT_LT(owner.Read(&block), 0);
        EXPECT_EQ(block, nullptr);
        EXPECT_FALSE(IsSignalled(owner.EventHandle()));
        CMailbox next;
        ASSERT_EQ(next.OpenForDelivery(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
        EXPECT_EQ(next.Write(record.data(), 8), MAILBOX_OK);
        EXPECT_EQ(ReadOne(owner), record);
    }
}

TEST(MailboxHostile, OwnerDropsACorruptQueueAndGoesOn) {
    const std::string receiver = UniqueName("MbDrop");
    CMailbox owner;
    ASSERT_EQ(owner.Create(Base(receiver).c_str(), 200, NAME_SHARED), MAILBOX_OK);
    std::vector<uint8_t> a = Bytes(20, 1), b = Bytes(20, 2);
    ASSERT_EQ(owner.Write(a.data(), 20), MAILBOX_OK);
    ASSERT_EQ(owner.Write(b.data(), 20), MAILBOX_OK);
    Store(owner.View(), 12 + 4, 0xFFFFFF00u);  // the oldest record's next

    TraceCapture trace;
    uint8_t* block = nullptr;
    EXPECT_EQ(owner.Read(&block), MAILBOX_CORRUPT);
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(owner.IsEmpty());
    EXPECT_FALSE(IsSignalled(owner.EventHandle()));
    EXPECT_TRUE(test::WaitForTransportTrace(
        trace,
        "in CMailbox::Read " + Base(receiver) + ": queue dropped (next outside the data area)", 0));

    ASSERT_EQ(owner.Write(b.data(), 20), MAILBOX_OK);
    EXPECT_EQ(ReadOne(owner), b);
}

TEST(MailboxAbandoned, MailboxWorksAfterItsHolderWasKilled) {
    struct Case {
        const char* mode;
        const char* trace;  // what the next holder reports
        size_t recordsLeft;
    } cases[] = {
        {"hold", "mutex abandoned, queue intact", 1},
        {"scribble", "mutex abandoned, queue dropped (youngest record has a next)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string receiver = UniqueName(std::string("MbAb") + c.mode);
        CMailbox owner;
        ASSERT_EQ(owner.Create(Base(receiver).c_str(), 200, NAME_SHARED), MAILBOX_OK);
        std::vector<uint8_t> early = Bytes(16, 1), late = Bytes(24, 2);
        ASSERT_EQ(owner.Write(early.data(), 16), MAILBOX_OK);

        PeerProcess holder;
        ASSERT_TRUE(holder.Start(c.mode, receiver));
        holder.Kill();  // dies holding the mailbox mutex

        TraceCapture trace;
        CMailbox writer;
        ASSERT_EQ(writer.Open(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
        EXPECT_TRUE(test::WaitForTransportTrace(
            trace, "in CMailbox::Open " + Base(receiver) + ": " + c.trace, 0));
        ASSERT_EQ(writer.Write(late.data(), 24), MAILBOX_OK);
        if (c.recordsLeft == 1) {
            EXPECT_EQ(ReadOne(owner), early);
        }
        EXPECT_EQ(ReadOne(owner), late);
        EXPECT_TRUE(owner.IsEmpty());
    }
}

TEST(MailboxLockTimeout, WriterGivesUpOnAMutexAnotherProcessKeeps) {
    const std::string receiver = UniqueName("MbBusy");
    CMailbox owner;
    ASSERT_EQ(owner.Create(Base(receiver).c_str(), 200, NAME_SHARED), MAILBOX_OK);
    CMailbox writer;
    ASSERT_EQ(writer.OpenForDelivery(Base(receiver).c_str(), NAME_SHARED), MAILBOX_OK);
    PeerProcess holder;
    ASSERT_TRUE(holder.Start("hold", receiver));
    std::vector<uint8_t> record = Bytes(16, 3);

    TraceCapture trace;
    writer.SetLockTimeout(100);
    EXPECT_EQ(writer.Write(record.data(), 16), MAILBOX_BUSY);
    EXPECT_TRUE(test::WaitForTransportTrace(
        trace, "in CMailbox::Write " + Base(receiver) + ": mutex not had within 100 ms", 0));
    // A wait of 0 is a try: refused the same way, without a trace line.
    writer.SetLockTimeout(0);
    EXPECT_EQ(writer.Write(record.data(), 16), MAILBOX_BUSY);
    EXPECT_EQ(trace.CountPrefix("in CMailbox::Write "), 1);

    holder.Kill();  // the next wait takes the abandoned mutex over
    writer.SetLockTimeout(100);
    EXPECT_EQ(writer.Write(record.data(), 16), MAILBOX_OK);
    EXPECT_EQ(ReadOne(owner), record);
    EXPECT_TRUE(owner.IsEmpty());
}

}  // namespace
}  // namespace zirovu
