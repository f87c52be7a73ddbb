// IppJobTracker: job events for a printer without subscriptions, from the
// Get-Jobs answers of successive polls. A job not seen before is "created"
// (and "completed" at once when it already ended), a job whose state moved
// "changed state", or "completed" when it reached canceled, aborted or
// completed. When only the jobs that have not completed are listed, a job
// that drops out of the list has completed (its end state unknown, 0). The
// first answer is the baseline.
//
// Platform-free. Thread safety: none; its owner serialises the calls.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/backends/ipp/IppMessage.h"
#include "core/formats/TrapData.h"

namespace zirovu::ipp {

class JobTracker {
  public:
    // `allJobs`: the answer lists ended jobs too (which-jobs "all").
    std::vector<formats::JobTrap> Observe(const Message& getJobsAnswer, bool allJobs);
    void Reset();

  private:
    struct Job {
        uint32_t state = 0;
        uint32_t impressions = 0;
        std::string name;
    };
    bool m_baseline = false;
    std::map<uint32_t, Job> m_jobs;
};

}  // namespace zirovu::ipp
