#include "core/engine/StreamFlow.h"

namespace zirovu::core {

StreamFlow::StreamFlow(size_t highWater, size_t lowWater, QueuedBytes queued)
    : m_highWater(highWater),
      m_lowWater(lowWater < highWater ? lowWater : highWater),
      m_queued(std::move(queued)) {}

bool StreamFlow::PauseAfterBurst(const std::string& client, const PrinterPtr& printer,
                                 StreamId stream, const Action& pause) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queued(client) <= m_highWater) return false;
    std::vector<Paused>& paused = m_paused[client];
    for (const Paused& p : paused) {
        if (p.stream == stream && p.printer == printer) return false;
    }
    paused.push_back(Paused{printer, stream});
    ++m_pauseTotal;
    pause(paused.back());
    return true;
}

size_t StreamFlow::ResumeDrained(const std::string& client, const Action& resume) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_paused.find(client);
    if (it == m_paused.end() || m_queued(client) > m_lowWater) return 0;
    const size_t n = it->second.size();
    for (const Paused& p : it->second) resume(p);
    m_paused.erase(it);
    return n;
}

void StreamFlow::Forget(const std::string& client) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_paused.erase(client);
}

size_t StreamFlow::PausedCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const auto& [client, paused] : m_paused) n += paused.size();
    return n;
}

size_t StreamFlow::PauseTotal() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pauseTotal;
}

}  // namespace zirovu::core
