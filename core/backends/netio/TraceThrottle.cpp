/*
 * Limits lines per key by counting those written and suppressed in an interval that starts with
 * the key's first line. Intervals end lazily, when Admit or Flush next looks at the entry. The
 * clock is passed in and nothing here locks, so callers must serialize the calls.
 */
#include "core/backends/netio/TraceThrottle.h"

namespace zirovu::net {

TraceThrottle::TraceThrottle(uint32_t burst, uint64_t intervalMs, size_t maxKeys)
    : m_burst(burst), m_intervalMs(intervalMs == 0 ? 1 : intervalMs), m_maxKeys(maxKeys) {}

bool TraceThrottle::EndIntervalIfOver(const std::string& key, Entry& e, uint64_t nowMs,
                                      std::vector<Summary>* summaries) {
    if (nowMs < e.start + m_intervalMs) return false;
    // Idle means that a whole interval passed without a line; only then may Flush drop the key.
    const bool idle = e.written == 0 && e.suppressed == 0;
    if (e.suppressed) summaries->push_back(Summary{key, e.suppressed, m_intervalMs});
    e.start = nowMs;
    e.written = 0;
    e.suppressed = 0;
    return idle;
}

bool TraceThrottle::Admit(const std::string& key, uint64_t nowMs, std::vector<Summary>* summaries) {
    auto it = m_keys.find(key);
    if (it == m_keys.end()) {
        // Once the table is full, new keys share one entry, which bounds it at m_maxKeys + 1.
        if (m_keys.size() >= m_maxKeys) {
            it = m_keys.find(OtherKey());
            if (it == m_keys.end()) it = m_keys.emplace(OtherKey(), Entry{nowMs, 0, 0}).first;
        } else {
            it = m_keys.emplace(key, Entry{nowMs, 0, 0}).first;
        }
    }
    Entry& e = it->second;
    EndIntervalIfOver(it->first, e, nowMs, summaries);
    // With a burst of 5, seven quick lines give five true and two suppressed.
    if (e.written < m_burst) {
        ++e.written;
        return true;
    }
    ++e.suppressed;
    return false;
}

void TraceThrottle::Flush(uint64_t nowMs, std::vector<Summary>* summaries) {
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (EndIntervalIfOver(it->first, it->second, nowMs, summaries)) {
            it = m_keys.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zirovu::net
