// Job events of a polled printer from successive Get-Jobs answers: none for
// the baseline, created / state changed / progress / completed as jobs
// appear and move, and the end of a job that leaves a "not-completed" list.
#include <gtest/gtest.h>

#include "IppTestMessages.h"
#include "core/backends/ipp/IppJobTracker.h"
#include "include/zIROVUFormats.h"

namespace zirovu::ipp {
namespace {

using test::Integers;
using test::Keywords;

struct J {
    int32_t id;
    int32_t state;
    int32_t impressions;
};

Message Jobs(std::vector<J> jobs) {
    Message m;
    m.groups.push_back(Group{kOperationGroup, {}});
    for (const J& j : jobs) {
        m.groups.push_back(
            Group{kJobGroup,
                  {Integers("job-id", {j.id}), Integers("job-state", {j.state}, kEnum),
                   Integers("job-impressions-completed", {j.impressions}),
                   Keywords("job-name", {"doc" + std::to_string(j.id)}, kName)}});
    }
    return m;
}

TEST(IppJobTracker, EventsAsJobsAppearMoveAndEnd) {
    struct Step {
        std::vector<J> jobs;
        bool all;
        std::vector<formats::JobTrap> expected;
    } steps[] = {
        {{{1, 9, 1}, {2, 5, 0}}, true, {}},  // baseline
        {{{1, 9, 1}, {2, 5, 0}}, true, {}},
        {{{1, 9, 1}, {2, 5, 2}, {3, 3, 0}},
         true,
         {{2, 5, QXJOB_EVENT_PROGRESS, 2, "doc2"}, {3, 3, QXJOB_EVENT_CREATED, 0, "doc3"}}},
        {{{2, 9, 2}, {3, 5, 0}, {4, 7, 0}},  // 1 purged: nothing
         true,
         {{2, 9, QXJOB_EVENT_COMPLETED, 2, "doc2"},
          {3, 5, QXJOB_EVENT_STATE_CHANGED, 0, "doc3"},
          {4, 7, QXJOB_EVENT_CREATED, 0, "doc4"},
          {4, 7, QXJOB_EVENT_COMPLETED, 0, "doc4"}}},
        // Only the jobs that have not completed: 3 leaves the list.
        {{{5, 3, 0}},
         false,
         {{5, 3, QXJOB_EVENT_CREATED, 0, "doc5"}, {3, 0, QXJOB_EVENT_COMPLETED, 0, "doc3"}}},
    };
    JobTracker t;
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(s.expected, t.Observe(Jobs(s.jobs), s.all)) << "step " << n++;
    }
    t.Reset();
    EXPECT_TRUE(t.Observe(Jobs({{6, 3, 0}}), true).empty());  // a new baseline
}

TEST(IppJobTracker, GroupsWithoutAJobIdAreIgnored) {
    JobTracker t;
    t.Observe(Jobs({}), true);
    Message m = Jobs({{0, 3, 0}, {-4, 3, 0}});
    m.groups.push_back(Group{kJobGroup, {Integers("job-state", {3}, kEnum)}});
    EXPECT_TRUE(t.Observe(m, true).empty());
}

}  // namespace
}  // namespace zirovu::ipp
