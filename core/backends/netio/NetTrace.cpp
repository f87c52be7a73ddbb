/*
 * Puts one process-wide throttle behind a mutex and drives its flushing from a NetLoop timer.
 * Admit decides on a line and starts the timer if none is set; FlushAndRearm then repeats until
 * the throttle holds no keys. Summaries are collected under the mutex and written after it is
 * released.
 */
#include "core/backends/netio/NetTrace.h"

#include <mutex>
#include <vector>

#include "common/Trace.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/netio/TraceThrottle.h"

QX_TRACE_SOURCE("NetTrace");

namespace zirovu::net {

namespace {

struct State {
    std::mutex mutex;  // guards the throttle and `flushing`
    TraceThrottle throttle{NetTrace::kBurst, NetTrace::kIntervalMs};
    bool flushing = false;  // a flush timer is set
};

State& TheState() {
    static State* state = new State();  // for the process's life, like the loop
    return *state;
}

void Write(const std::vector<TraceThrottle::Summary>& summaries) {
    for (const auto& s : summaries)
        QXTRACE("%s: %llu more such lines in the last %llu s", s.key.c_str(),
                static_cast<unsigned long long>(s.suppressed),
                static_cast<unsigned long long>(s.intervalMs / 1000));
}

// After a single line, the first flush clears its counts, the second finds the key idle and drops
// it, and the timer stops. `flushing` changes under the same lock as the key check, so a later
// Admit knows whether it must arm the timer.
void FlushAndRearm() {
    State& st = TheState();
    std::vector<TraceThrottle::Summary> summaries;
    bool again;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.throttle.Flush(NetLoop::NowMs(), &summaries);
        again = st.throttle.Keys() != 0;
        st.flushing = again;
    }
    Write(summaries);
    if (again) NetLoop::Instance().After(NetTrace::kIntervalMs, &FlushAndRearm);
}

}  // namespace

bool NetTrace::Admit(const std::string& key) {
    State& st = TheState();
    std::vector<TraceThrottle::Summary> summaries;
    bool admitted, arm = false;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        admitted = st.throttle.Admit(key, NetLoop::NowMs(), &summaries);
        if (!st.flushing) arm = st.flushing = true;
    }
    Write(summaries);
    if (arm) NetLoop::Instance().After(kIntervalMs, &FlushAndRearm);
    return admitted;
}

}  // namespace zirovu::net
