// TraceThrottle: keeps the network from growing the trace file without
// limit. Lines that the network causes (an undecodable datagram, a printer
// that keeps failing) are grouped by a key that names their kind and origin
// ("undecodable datagram from 10.0.0.5"); in each interval the first `burst`
// lines of a key are written, the rest only counted, and once the interval
// is over one summary line gives the count.
//
// Platform-free (built natively for its tests). Thread safety: none; the
// caller serialises (NetTrace does, for the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zirovu::net {

class TraceThrottle {
  public:
    struct Summary {
        std::string key;
        uint64_t suppressed = 0;  // lines held back in the interval
        uint64_t intervalMs = 0;
    };

    // Keys beyond maxKeys share one entry (key "other network lines"), so
    // that a flood of ever new origins cannot grow the table.
    explicit TraceThrottle(uint32_t burst = 5, uint64_t intervalMs = 10000, size_t maxKeys = 256);

    // Returns true iff the line of `key` is to be written now. A summary of
    // the key's interval that has ended comes first into *summaries.
    bool Admit(const std::string& key, uint64_t nowMs, std::vector<Summary>* summaries);
    // The summaries of every interval that has ended by nowMs; keys that
    // were quiet for a whole interval are forgotten.
    void Flush(uint64_t nowMs, std::vector<Summary>* summaries);

    size_t Keys() const { return m_keys.size(); }
    static const char* OtherKey() { return "other network lines"; }

  private:
    struct Entry {
        uint64_t start = 0;  // of the current interval
        uint32_t written = 0;
        uint64_t suppressed = 0;
    };
    // Ends the entry's interval if it is over; a summary when lines were
    // held back. Returns true iff the entry is idle (may be forgotten).
    bool EndIntervalIfOver(const std::string& key, Entry& e, uint64_t nowMs,
                           std::vector<Summary>* summaries);

    uint32_t m_burst;
    uint64_t m_intervalMs;
    size_t m_maxKeys;
    std::map<std::string, Entry> m_keys;
};

}  // namespace zirovu::net
