// Every packet the simulator received, in arrival order across all its
// receivers, with its exact bytes; and the counters of the whole run.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zirovu::sim {

struct LoggedPacket {
    uint64_t index = 0;
    std::string receiver;
    uint32_t kind = 0;
    uint32_t type = 0;  // 0 when the packet is shorter than 4 bytes
    uint32_t id = 0;
    std::string from;
    std::vector<uint8_t> bytes;
};

class RequestLog {
  public:
    // Keeps the packet and wakes the waiters of WaitForCount.
    void Add(LoggedPacket packet);
    // The packets kept since the start or the last Clear.
    std::vector<LoggedPacket> Snapshot() const;
    void Clear();
    // Number of kept packets of `type` (0: all).
    int Count(uint32_t type) const;
    // Returns true iff at least `count` packets of `type` are kept within
    // timeoutMs; false at once after Abort.
    bool WaitForCount(uint32_t type, int count, uint32_t timeoutMs);
    // Ends every wait (the simulator is ending).
    void Abort();

    // Counters of the run (not touched by Clear): received per type,
    // answers and notifications sent, deliveries that failed.
    void CountAnswer() { Bump(&m_answers); }
    void CountNotification() { Bump(&m_notifications); }
    void CountDeliveryFailure() { Bump(&m_deliveryFailures); }
    // "<name> <n>" lines.
    std::string Counters() const;

  private:
    int CountLocked(uint32_t type) const;
    void Bump(uint64_t* counter) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++*counter;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_added;
    std::vector<LoggedPacket> m_packets;
    uint64_t m_next = 1;
    bool m_aborted = false;
    std::map<uint32_t, uint64_t> m_received;
    uint64_t m_answers = 0;
    uint64_t m_notifications = 0;
    uint64_t m_deliveryFailures = 0;
};

}  // namespace zirovu::sim
