// The buffer-size protocol of the API's out-parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "SizeProtocol.h"
#include "include/zIROVU.h"

namespace zirovu {
namespace {

// The rows fix the order of the checks: the size comes first, then the buffer. Four bytes with a
// length of 0 and no buffer give QXER_BUFFER_SIZE and a length of 4, so a caller may ask for the
// size without a buffer; once the length suffices, the missing buffer gives QXER_PARAMETER.
TEST(SizeProtocol, CopiesWhatFitsAndTellsTheSizeOfWhatDoesNot) {
    const uint8_t data[4] = {1, 2, 3, 4};
    const struct {
        const char* name;
        int32_t n;       // bytes to hand out
        int32_t length;  // the caller's *length
        bool buffer;     // the caller gives a buffer
        // Decides the result when n is 0 and no buffer is given; with bytes to copy, a missing
        // buffer is refused under both values.
        EmptyCopy empty;
        int32_t result;       // CopyOut's answer
        int32_t lengthAfter;  // *length afterwards
        bool copied;
    } cases[] = {
        {"fits exactly", 4, 4, true, EmptyCopy::NeedsBuffer, 0, 4, true},
        {"room to spare: length unchanged", 4, 9, true, EmptyCopy::NeedsBuffer, 0, 9, true},
        {"one short", 4, 3, true, EmptyCopy::NeedsBuffer, QXER_BUFFER_SIZE, 4, false},
        {"short and no buffer: the size first", 4, 0, false, EmptyCopy::NeedsBuffer,
         QXER_BUFFER_SIZE, 4, false},
        {"negative length", 0, -1, true, EmptyCopy::NeedsBuffer, QXER_BUFFER_SIZE, 0, false},
        {"fits, no buffer", 4, 4, false, EmptyCopy::NeedsBuffer, QXER_PARAMETER, 4, false},
        {"empty, no buffer, one is needed", 0, 0, false, EmptyCopy::NeedsBuffer, QXER_PARAMETER, 0,
         false},
        {"empty, no buffer, none needed", 0, 0, false, EmptyCopy::NeedsNoBuffer, 0, 0, false},
        {"data without buffer is refused either way", 4, 4, false, EmptyCopy::NeedsNoBuffer,
         QXER_PARAMETER, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[8] = {};
        int32_t length = c.length;
        EXPECT_EQ(CopyOut(data, c.n, c.buffer ? out : nullptr, &length, c.empty), c.result);
        EXPECT_EQ(length, c.lengthAfter);
        // The data holds no zero and out starts as zeros, so equal bytes prove a copy.
        EXPECT_EQ(std::memcmp(out, data, sizeof(data)) == 0, c.copied);
    }
}

// An exact fit counts as fitting: 10 into 10 leaves the length alone, while 11 into 10 fails and
// writes 11 over it.
TEST(SizeProtocol, FitsLengthSetsTheNeededSizeOnlyWhenTooSmall) {
    int32_t length = 10;
    EXPECT_TRUE(FitsLength(10, &length));
    EXPECT_EQ(length, 10);
    EXPECT_FALSE(FitsLength(11, &length));
    EXPECT_EQ(length, 11);
}

}  // namespace
}  // namespace zirovu
