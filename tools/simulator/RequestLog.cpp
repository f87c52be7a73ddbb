/*
 * Packets are appended under one mutex, and threads can sleep until enough of them have arrived.
 * Add and Abort change the state and then signal one condition variable, whose waiters recount the
 * kept packets at each wake-up. The packet list and the per-type totals are separate: Clear
 * empties the former and leaves the latter.
 */
#include "RequestLog.h"

#include <chrono>

#include "FaultPlan.h"

namespace zirovu::sim {

void RequestLog::Add(LoggedPacket packet) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Numbering continues across Clear, so an index is not a position in m_packets: after
        // three packets and a Clear, the next one gets 4.
        packet.index = m_next++;
        ++m_received[packet.type];
        m_packets.push_back(std::move(packet));
    }
    m_added.notify_all();
}

std::vector<LoggedPacket> RequestLog::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets;
}

void RequestLog::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_packets.clear();
}

// The caller must hold m_lock; the mutex is not recursive, so the wait predicate below could not
// use Count.
int RequestLog::CountLocked(uint32_t type) const {
    int n = 0;
    for (const auto& p : m_packets) {
        if (type == 0 || p.type == type) ++n;
    }
    return n;
}

int RequestLog::Count(uint32_t type) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return CountLocked(type);
}

bool RequestLog::WaitForCount(uint32_t type, int count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    bool reached = m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return m_aborted || CountLocked(type) >= count; });
    // An abort wins even when the count has been reached.
    return reached && !m_aborted;
}

void RequestLog::Abort() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_aborted = true;
    }
    m_added.notify_all();
}

std::string RequestLog::Counters() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string out;
    for (const auto& r : m_received)
        out += "received " + MessageTypeName(r.first) + " " + std::to_string(r.second) + "\n";
    out += "answers " + std::to_string(m_answers) + "\n";
    out += "notifications " + std::to_string(m_notifications) + "\n";
    out += "delivery-failures " + std::to_string(m_deliveryFailures) + "\n";
    return out;
}

}  // namespace zirovu::sim
