/*
 * Keeps copies of answers in a list that is searched from the front by name type and printer name.
 * Store drops the entry of the same key before it adds the new one, so a key occurs at most once.
 * Lookup merely passes over an entry that is too old; HouseKeeping, which Store runs from time to
 * time under the lock it already holds, frees such entries.
 */
#include "CDeviceBuffer.h"

#include <cstring>
#include <new>

#include "SizeProtocol.h"
#include "TickSource.h"
#include "Trace.h"

QX_TRACE_SOURCE("CDeviceBuffer");

namespace zirovu {

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Printer names match when they differ at most in the letters A to Z versus
// a to z; every other byte must be equal (no locale, no code page rules).
bool SamePrinterName(const std::string& stored, const char* asked) {
    size_t i = 0;
    for (; i < stored.size(); ++i) {
        // Testing for the terminator first keeps the read inside asked: stored "LPT1" against
        // "LPT" stops at index 3.
        if (asked[i] == '\0' || AsciiLower(stored[i]) != AsciiLower(asked[i])) return false;
    }
    return asked[i] == '\0';
}

// Ages are unsigned differences of tick counts, right across the wrap of the
// 32-bit counter.
uint32_t AgeOf(uint32_t storedAt, uint32_t now) {
    // Stored at 0xFFFFFFF0 and looked up at 0x10, an entry is 0x20, or 32, ticks old.
    return now - storedAt;
}

}  // namespace

bool CDeviceBuffer::Store(uint32_t nameType, const char* printer, const uint8_t* data,
                          int32_t length) {
    CScopedLock lock(m_cs);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->nameType == nameType && SamePrinterName(it->printer, printer)) {
            m_entries.erase(it);
            --m_nCount;
            break;
        }
    }
    // The old entry is already gone here, so a refused or failed store leaves the key absent, not
    // with outdated data.
    if (length < 0 || (length > 0 && data == nullptr)) return false;

    // Errors are values here: a failed allocation leaves nothing stored.
    try {
        Entry entry;
        entry.nameType = nameType;
        entry.data.assign(data, data + length);
        entry.printer.assign(printer);
        entry.storedAt = CurrentTick();
        m_entries.push_front(std::move(entry));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++m_nCount;

    const uint64_t sinceHouseKeeping = AgeOf(m_dwLastHouseKeeping, CurrentTick());
    // The 64-bit product cannot wrap; with a lifetime of 1000 the sweep runs once more than 10000
    // ticks have passed since the last.
    if (sinceHouseKeeping > 10ull * m_nLifetime) HouseKeeping();
    return true;
}

CacheLookup CDeviceBuffer::Lookup(uint32_t nameType, const char* printer, uint8_t* buffer,
                                  int32_t* length, uint32_t maxAgeMs, bool removeAfterCopy) {
    CScopedLock lock(m_cs);
    auto it = m_entries.begin();
    while (it != m_entries.end() &&
           !(it->nameType == nameType && SamePrinterName(it->printer, printer)))
        ++it;
    if (it == m_entries.end()) return {CacheOutcome::Missing, 0};

    const uint32_t maxAge = maxAgeMs == 0 ? m_nLifetime : maxAgeMs;
    if (AgeOf(it->storedAt, CurrentTick()) > maxAge) {
        return {CacheOutcome::Missing, 0};  // stays until housekeeping
    }

    const int32_t stored = static_cast<int32_t>(it->data.size());
    if (length == nullptr) return {CacheOutcome::NoBuffer, 0};
    // Tested before the buffer pointer, so a size query with a null buffer and a length of 0 still
    // learns the size of a non-empty entry.
    if (!FitsLength(stored, length)) return {CacheOutcome::TooSmall, 0};
    if (buffer == nullptr) return {CacheOutcome::NoBuffer, 0};

    if (stored > 0) std::memcpy(buffer, it->data.data(), it->data.size());
    if (removeAfterCopy) {
        m_entries.erase(it);
        --m_nCount;
    }
    return {CacheOutcome::Copied, stored};
}

void CDeviceBuffer::Clear() {
    CScopedLock lock(m_cs);
    m_entries.clear();
    m_nCount = 0;
}

uint32_t CDeviceBuffer::Count() {
    CScopedLock lock(m_cs);
    return m_nCount;
}

void CDeviceBuffer::HouseKeeping() {
    const uint32_t now = CurrentTick();
    int removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // The lifetime decides here, whatever maxAgeMs a Lookup passes, so a longer maxAgeMs finds
        // an entry only until a sweep removes it.
        if (AgeOf(it->storedAt, now) > m_nLifetime) {
            it = m_entries.erase(it);
            --m_nCount;
            ++removed;
        } else {
            ++it;
        }
    }
    m_dwLastHouseKeeping = now;
    QXTRACE("in CDeviceBuffer::HouseKeeping = %d", removed);
}

}  // namespace zirovu
