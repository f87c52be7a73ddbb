// When the core counts a printer as failing: a run of requests that did not
// reach it, reported once per run; an answer of the printer ends the run,
// results that say nothing about the printer do not.
#include <gtest/gtest.h>

#include <vector>

#include "core/engine/PrinterHealth.h"

namespace zirovu::core {
namespace {

using R = BackendResult;

TEST(PrinterHealth, ReportsOncePerStreakAndAgainOnlyAfterAnAnswer) {
    const struct {
        const char* what;
        std::vector<R> results;
        std::vector<bool> reported;  // Record's result for each
        R lastFailure;
    } cases[] = {
        {"a run of refusals is reported once",
         {R::kUnreachable, R::kUnreachable, R::kUnreachable, R::kUnreachable},
         {false, false, true, false},
         R::kUnreachable},
        {"refusals and time-outs make one run; the last one counts",
         {R::kTimedOut, R::kUnreachable, R::kTimedOut},
         {false, false, true},
         R::kTimedOut},
        {"an answer ends the run and the next run is reported again",
         {R::kUnreachable, R::kUnreachable, R::kUnreachable, R::kOk, R::kUnreachable,
          R::kUnreachable, R::kUnreachable},
         {false, false, true, false, false, false, true},
         R::kUnreachable},
        {"a printer that answers in between never fails",
         {R::kUnreachable, R::kUnreachable, R::kProtocolError, R::kUnreachable, R::kUnreachable},
         {false, false, false, false, false},
         R::kUnreachable},
        {"a stopping backend or a full queue neither ends nor extends a run",
         {R::kUnreachable, R::kStopped, R::kLimit, R::kUnreachable, R::kBroken, R::kUnreachable},
         {false, false, false, false, false, true},
         R::kUnreachable},
        {"after an answer nothing is failing", {R::kTimedOut, R::kOk}, {false, false}, R::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterHealth health;
        ASSERT_EQ(c.results.size(), c.reported.size());
        for (size_t i = 0; i < c.results.size(); ++i)
            EXPECT_EQ(health.Record(c.results[i]), c.reported[i]) << "request " << i;
        EXPECT_EQ(health.LastFailure(), c.lastFailure);
    }
}

}  // namespace
}  // namespace zirovu::core
