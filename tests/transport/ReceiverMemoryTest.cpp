// The receive thread when a record in its mailbox cannot be copied out for
// want of memory: the record stays, and the thread tries again at a pace
// instead of spinning on the mailbox mutex that every writer needs.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "BlockCounter.h"
#include "CMailbox.h"
#include "CReceiver.h"
#include "SvcCheck.h"
#include "TransportTestUtil.h"

namespace zirovu {
namespace {

using test::BlockCounter;
using test::UniqueName;

// A record size no other allocation of the test has.
constexpr uint32_t kRecord = 4321;

int32_t TakeAndCount(uint8_t* block, uint32_t length, void* context) {
    if (length == kRecord) ++*static_cast<std::atomic<int>*>(context);
    std::free(block);
    return 1;
}

bool WaitUntil(const std::atomic<int>& value, int expected, DWORD timeoutMs) {
    for (DWORD waited = 0; value.load() != expected && waited < timeoutMs; waited += 10)
        ::Sleep(10);
    return value.load() == expected;
}

TEST(ReceiverWithoutMemory, ARecordThatCannotBeCopiedIsRetriedAtAPaceAndThenTaken) {
    const std::string name = UniqueName("RcvNoMem");
    std::atomic<int> taken{0};
    CReceiver receiver;
    ASSERT_EQ(receiver.Create(name.c_str(), 16384, NAME_SHARED, &TakeAndCount, &taken), 0);
    for (int i = 0; i < 500 && !receiver.IsAttached(); ++i) ::Sleep(10);
    ASSERT_TRUE(receiver.IsAttached());

    CMailbox writer;
    ASSERT_EQ(writer.OpenForDelivery(MakeReceiverName(name.c_str()).c_str(), NAME_SHARED),
              MAILBOX_OK);
    const std::vector<uint8_t> record(kRecord, 0x5A);
    BlockCounter::FailEvery(kRecord);
    ASSERT_EQ(writer.Write(record.data(), kRecord), MAILBOX_OK);
    ::Sleep(500);
    const long attempts = BlockCounter::FailedAttempts();
    EXPECT_GE(attempts, 1);
    // Back to back the thread makes thousands of tries in this time.
    EXPECT_LE(attempts, 60) << "the receive thread spun on the record";
    EXPECT_EQ(taken.load(), 0);
    EXPECT_FALSE(writer.IsEmpty()) << "the record stays in the mailbox";

    // With memory again the record is taken, and a later one as well.
    BlockCounter::StopFailing();
    EXPECT_TRUE(WaitUntil(taken, 1, 5000));
    ASSERT_EQ(writer.Write(record.data(), kRecord), MAILBOX_OK);
    EXPECT_TRUE(WaitUntil(taken, 2, 5000));
    EXPECT_TRUE(writer.IsEmpty());
    receiver.Stop();
}

}  // namespace
}  // namespace zirovu
