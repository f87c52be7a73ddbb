/*
 * Turns the difference between two successive job listings into event records. Observe gathers the
 * answer's job groups into a map keyed by job id, walks it against m_jobs, the map kept from the
 * call before, and then stores the new map in its place. The answers must therefore arrive in poll
 * order.
 */
#include "core/backends/ipp/IppJobTracker.h"

#include "include/zIROVUFormats.h"

namespace zirovu::ipp {
namespace {

// canceled (7), aborted (8), completed (9)
bool Ended(uint32_t state) {
    return state >= 7;
}

formats::JobTrap Event(uint32_t id, uint32_t state, uint32_t event, uint32_t impressions,
                       const std::string& name) {
    formats::JobTrap t;
    t.jobId = id;
    t.jobState = state;
    t.event = event;
    t.impressions = impressions;
    t.text = name;
    return t;
}

}  // namespace

void JobTracker::Reset() {
    // Without a baseline the next answer is only stored, so jobs that are already known to the
    // printer raise no "created" events.
    m_baseline = false;
    m_jobs.clear();
}

std::vector<formats::JobTrap> JobTracker::Observe(const Message& answer, bool allJobs) {
    std::map<uint32_t, Job> now;
    for (const Group& g : answer.groups) {
        if (g.tag != kJobGroup) continue;
        const Attribute* id = g.Find("job-id");
        const int32_t jobId = id == nullptr ? 0 : id->Integer(0);
        // The fallback 0 folds a missing or non-numeric job-id into this test; such a group is
        // dropped.
        if (jobId <= 0) continue;
        Job job;
        if (const Attribute* a = g.Find("job-state"))
            job.state = static_cast<uint32_t>(a->Integer(0));
        if (const Attribute* a = g.Find("job-impressions-completed")) {
            job.impressions = static_cast<uint32_t>(a->Integer(0));
        }
        if (const Attribute* a = g.Find("job-name")) job.name = a->Text();
        // If an id is listed twice, the later group wins.
        now[static_cast<uint32_t>(jobId)] = job;
    }
    std::vector<formats::JobTrap> events;
    if (m_baseline) {
        for (const auto& [id, job] : now) {
            auto before = m_jobs.find(id);
            if (before == m_jobs.end()) {
                events.push_back(
                    Event(id, job.state, QXJOB_EVENT_CREATED, job.impressions, job.name));
                if (Ended(job.state)) {
                    events.push_back(
                        Event(id, job.state, QXJOB_EVENT_COMPLETED, job.impressions, job.name));
                }
            } else if (before->second.state != job.state) {
                events.push_back(
                    Event(id, job.state,
                          Ended(job.state) ? QXJOB_EVENT_COMPLETED : QXJOB_EVENT_STATE_CHANGED,
                          job.impressions, job.name));
            } else if (before->second.impressions != job.impressions && !Ended(job.state)) {
                // Reached only with an unchanged state: when state and page count both moved, one
                // state event carries the new count.
                events.push_back(
                    Event(id, job.state, QXJOB_EVENT_PROGRESS, job.impressions, job.name));
            }
        }
        if (!allJobs) {
            for (const auto& [id, job] : m_jobs) {
                // A job stored as ended is left out, because its completion was reported earlier
                // or lay before the baseline.
                if (now.count(id) == 0 && !Ended(job.state)) {
                    events.push_back(
                        Event(id, 0, QXJOB_EVENT_COMPLETED, job.impressions, job.name));
                }
            }
        }
    }
    m_baseline = true;
    m_jobs = std::move(now);
    return events;
}

}  // namespace zirovu::ipp
