// In service mode the core service creates the shared memory of every
// mailbox, its own and its clients': the owner of a receiver then makes only
// the mutex and the event, and its receive thread attaches once the segment
// "Global\QXReceiver@<name>" exists. A segment is created with the mailbox
// layout (total at offset 0, head and tail 0) under the mailbox's mutex, and
// kept open so that it outlives the moments when no one else holds it: until
// ForgetUnused lets go of a segment that is not kept and has not been
// written to for a while (its owner, attached by then, holds it itself; the
// segment of a receiver whose owner has gone goes with the core's handle).
// A client's segment starts empty: Forget lets go of it at once when its
// client has gone, and Empty clears what a new client of the same receiver
// name would otherwise find there.
//
// The wait for a mailbox's mutex happens outside the object's own lock, so
// that a client that keeps its mutex delays only the writes to itself.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/ScopedHandle.h"
#include "common/SvcCheck.h"

namespace zirovu::core {

class ServiceSegments {
  public:
    // lockWaitMs bounds each wait for a mailbox's mutex: a client that
    // keeps its own mutex cannot stall the core.
    explicit ServiceSegments(uint32_t segmentSize, uint32_t lockWaitMs = 200)
        : m_size(segmentSize), m_lockWaitMs(lockWaitMs) {}

    // Makes sure the segment of receiver `name` exists, made with a total of
    // `segmentSize` (the size given at construction: a client's) when it is
    // made here. Returns true iff it exists now (created here, earlier, or
    // by someone else); false when the receiver's mutex does not exist or
    // the mapping cannot be made.
    bool Ensure(const std::string& name) { return Ensure(name, m_size); }
    bool Ensure(const std::string& name, uint32_t segmentSize);
    // Lets go of the segment of `name` now (its client has gone). Returns
    // true iff one was held.
    bool Forget(const std::string& name);
    // Makes the segment of `name`, if this object holds one, empty (head and
    // tail 0) under its mailbox's mutex. Returns true iff it was emptied.
    bool Empty(const std::string& name);
    // Returns true iff this object created the segment of `name`.
    bool Created(const std::string& name) const;
    // Closes the handles of the segments for which keep(name) is false and
    // that no Ensure asked for within `idle`. Returns how many went.
    size_t ForgetUnused(const std::function<bool(const std::string& name)>& keep,
                        std::chrono::milliseconds idle);
    // Number of segments held.
    size_t Count() const;

  private:
    SharedSecurityAttributes m_security;
    const uint32_t m_size;
    const uint32_t m_lockWaitMs;
    mutable std::mutex m_lock;
    struct Segment {
        std::shared_ptr<ScopedHandle> mapping;
        bool created;
        std::chrono::steady_clock::time_point lastAsked;
    };
    std::map<std::string, Segment> m_segments;
};

}  // namespace zirovu::core
