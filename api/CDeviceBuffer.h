// CDeviceBuffer: a small time-limited store of answers already fetched from
// the core service (device IDs, channel lists), keyed by (name type, printer
// name ignoring letter case), so that the usual two-step size protocol and an
// open right after a listing cost one exchange, not two.
//
// Thread safety: Lookup, Store and Clear may be called from any thread; each
// takes the buffer's own lock for its whole run and takes no other lock.
// SetLifetime is for the owner's construction only.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "KernelObjects.h"

namespace zirovu {

// What a lookup found.
enum class CacheOutcome {
    Copied,    // the entry's bytes are in the buffer
    Missing,   // no entry, or one older than the maximum age
    TooSmall,  // *length was too small; it now holds the entry's length
    NoBuffer,  // the length or the buffer pointer is absent
};

struct CacheLookup {
    CacheOutcome outcome;
    int32_t copied;  // bytes copied (Copied only, else 0)

    bool IsCopied() const { return outcome == CacheOutcome::Copied; }
    bool operator==(const CacheLookup& o) const {
        return outcome == o.outcome && copied == o.copied;
    }
};

class CDeviceBuffer {
  public:
    CDeviceBuffer() = default;
    ~CDeviceBuffer() { Clear(); }
    CDeviceBuffer(const CDeviceBuffer&) = delete;
    CDeviceBuffer& operator=(const CDeviceBuffer&) = delete;

    void SetLifetime(uint32_t milliseconds) { m_nLifetime = milliseconds; }
    uint32_t Lifetime() const { return m_nLifetime; }

    // Stores a copy of data under the key, replacing an entry of the same key.
    // Returns false when memory runs out (nothing stored then).
    bool Store(uint32_t nameType, const char* printer, const uint8_t* data, int32_t length);

    // Copies the entry of the key into buffer, if there is one no older
    // than maxAgeMs (0: the lifetime) and it fits *length. *length is
    // changed only when it is too small. A copied entry is removed when
    // removeAfterCopy is set; a stale one stays until housekeeping.
    CacheLookup Lookup(uint32_t nameType, const char* printer, uint8_t* buffer, int32_t* length,
                       uint32_t maxAgeMs, bool removeAfterCopy);

    void Clear();

    // Number of entries, stale ones included.
    uint32_t Count();

  private:
    struct Entry {
        uint32_t nameType;
        std::string printer;
        std::vector<uint8_t> data;
        uint32_t storedAt;
    };

    // Removes the entries older than the lifetime; lock held by Store.
    void HouseKeeping();

    std::list<Entry> m_entries;  // newest first
    uint32_t m_nCount = 0;
    uint32_t m_nLifetime = 1000;
    uint32_t m_dwLastHouseKeeping = 0;
    CCriticalSection m_cs;
};

}  // namespace zirovu
