// How one printer's backend has fared with the requests clients made of it:
// the last result that did not reach the printer and how many requests in a
// row have failed so. The control pipe's "explain" reads it to tell a
// printer that is switched off from one that answers too slowly; the core
// reports a printer once when a run of such failures reaches kFailingStreak
// (the service writes it to the event log), and again only after the
// printer has answered in between.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/backend/PrinterBackend.h"

namespace zirovu::core {

class PrinterHealth {
  public:
    // Requests in a row that did not reach the printer before it counts as
    // failing.
    static constexpr uint32_t kFailingStreak = 3;

    // Notes how one request ended. Returns true exactly once per streak: for
    // the request that makes it kFailingStreak long.
    bool Record(BackendResult result);
    // The last result that did not reach the printer (kUnreachable or
    // kTimedOut) when the latest request failed so; kOk otherwise.
    BackendResult LastFailure() const;
    uint32_t Streak() const;

  private:
    mutable std::mutex m_lock;
    BackendResult m_lastFailure = BackendResult::kOk;
    uint32_t m_streak = 0;
};

}  // namespace zirovu::core
