#include "core/engine/PrinterHealth.h"

namespace zirovu::core {

bool PrinterHealth::Record(BackendResult result) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!NotReached(result)) {
        // Only an answer of the printer ends a streak; a stopping backend or
        // a full queue says nothing about the printer.
        if (result == BackendResult::kOk || result == BackendResult::kProtocolError ||
            result == BackendResult::kNotSupported) {
            m_streak = 0;
            m_lastFailure = BackendResult::kOk;
        }
        return false;
    }
    m_lastFailure = result;
    return ++m_streak == kFailingStreak;
}

BackendResult PrinterHealth::LastFailure() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastFailure;
}

uint32_t PrinterHealth::Streak() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_streak;
}

}  // namespace zirovu::core
