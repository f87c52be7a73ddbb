// BackendProbe: drives a PrinterBackend the way zirovu-core does and records
// what it tells (BackendEvents), so that tests can wait for a completion, a
// trap or stream data with a bound. Reusable by end-to-end tests for the
// fixtures of the network peers.
//
// Thread safety: events may arrive on any thread; the waits take a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/PrinterBackend.h"

namespace zirovu::test {

class BackendProbe : public core::BackendEvents {
  public:
    struct Trap {
        uint32_t type;
        std::vector<uint8_t> data;
    };
    struct Outcome {
        core::BackendResult result = core::BackendResult::kStopped;
        std::vector<uint8_t> bytes;  // BytesDone's bytes
        int32_t accepted = 0;        // SendDone's count
        uint32_t elapsedMs = 0;      // from the call to its completion
        int calls = 0;               // how often the completion ran
    };

    void OnStreamData(core::StreamId stream, core::BackendResult result, const uint8_t* data,
                      size_t length) override;
    void OnTrap(uint32_t trapType, std::vector<uint8_t> data) override;

    // Calls and waits (up to waitMs) for the completion.
    Outcome DeviceId(core::PrinterBackend& b, uint32_t timeoutMs, uint32_t waitMs = 20000);
    Outcome Status(core::PrinterBackend& b, uint32_t timeoutMs, uint32_t waitMs = 20000);
    Outcome Send(core::PrinterBackend& b, core::StreamId stream, const std::string& bytes,
                 uint32_t timeoutMs, uint32_t waitMs = 20000);

    // Waits until `count` traps of the type have come; returns them all.
    std::vector<Trap> WaitTraps(uint32_t type, size_t count, uint32_t waitMs);
    // Waits until the stream has delivered at least `bytes` bytes or ended.
    std::string WaitStream(core::StreamId stream, size_t bytes, uint32_t waitMs);
    // The stream's end result (kOk while it has not ended).
    core::BackendResult StreamEnd(core::StreamId stream);
    bool WaitStreamEnd(core::StreamId stream, uint32_t waitMs);
    size_t TrapCount(uint32_t type);

  private:
    template <typename Call>
    Outcome Run(Call call, uint32_t waitMs);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Trap> m_traps;
    std::map<core::StreamId, std::string> m_streams;
    std::map<core::StreamId, core::BackendResult> m_ends;
};

}  // namespace zirovu::test
