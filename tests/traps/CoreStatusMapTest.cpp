// The mapping of the trap module's statuses to API codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "RUVazav.h"
#include "TraceCapture.h"
#include "include/zIROVU.h"

namespace zirovu {
namespace {

using test::TraceCapture;

TEST(CoreStatusMapTest, ListedStatusesMapAndAllOthersPassUnchanged) {
    struct Case {
        uint32_t status;
        int32_t expected;
    };
    // Statuses are compared as whole 32-bit values: 0x0FF20010 maps to QXER_TCM_10, while the
    // similar 0xFF200010 passes through with its bits unchanged.
    const Case cases[] = {
        {0xFF030002u, QXER_TIMEOUT},
        {0xFF200001u, QXER_TCM_01},
        {0xFF200002u, QXER_TCM_02},
        {0xFF200003u, QXER_TRAP_NOT_REGISTERED},
        {0xFF200006u, QXER_TCM_06},
        {0xFF200009u, QXER_TCM_09},
        {0x0FF20010u, QXER_TCM_10},
        // Unlisted: handed on as they came.
        {0xFF200010u, static_cast<int32_t>(0xFF200010u)},
        {0xFF200004u, static_cast<int32_t>(0xFF200004u)},
        {0xFF030001u, static_cast<int32_t>(0xFF030001u)},
        {0x00000000u, 0},
        {0xFFFFFFFFu, -1},
        {0x00000005u, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        // A new capture for each case, so the count of 1 below refers to this status alone.
        TraceCapture trace;
        EXPECT_EQ(c.expected, GetQXAPIErrorCode(static_cast<int32_t>(c.status)));
        char line[80];
        // %x drops leading zeros, so 0x0FF20010 is expected as "ff20010" and 5 as "5". The line is
        // expected for mapped and unmapped statuses alike.
        std::snprintf(line, sizeof(line), "RUVazav::GetQXAPIErrorCode - Received error %x from TCM",
                      static_cast<unsigned>(c.status));
        EXPECT_EQ(1, trace.Count(line));
    }
}

}  // namespace
}  // namespace zirovu
