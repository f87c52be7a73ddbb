#include "core/engine/ServiceSegments.h"

#include "common/KernelObjects.h"

namespace zirovu::core {

namespace {

constexpr uint32_t kTotalOffset = 0;
constexpr uint32_t kHeadOffset = 4;
constexpr uint32_t kTailOffset = 8;

// Writes little-endian whatever the alignment of p: 0x1234 is stored as 34 12 00 00.
void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// Opens the named mutex of receiver `name`'s mailbox into *mutex and waits
// up to waitMs for it.
static MutexGuard LockMailbox(const std::string& name, CKernelMutex* mutex, DWORD waitMs) {
    const std::string base = "QXReceiver@" + name;
    if (mutex->Open(AddNamePrefix(("Mutex_" + base).c_str(), NAME_SHARED, KIND_SYNC).c_str()) !=
        OBJECT_OK)
        return MutexGuard();
    return mutex->Acquire(waitMs);
}

// Writes the mailbox header (total, head 0, tail 0) into the mapping.
static bool WriteEmptyHeader(HANDLE mapping, uint32_t size) {
    ScopedView view(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kTailOffset + 4));
    if (!view.IsValid()) return false;
    auto* header = static_cast<uint8_t*>(view.Get());
    StoreU32(header + kTotalOffset, size);
    StoreU32(header + kHeadOffset, 0);
    StoreU32(header + kTailOffset, 0);
    return true;
}

bool ServiceSegments::Ensure(const std::string& name, uint32_t segmentSize) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto known = m_segments.find(name);
        if (known != m_segments.end()) {
            known->second.lastAsked = now;
            return true;
        }
    }
    CKernelMutex mutex;
    // The mailbox's own lock: an opener never sees a header half written.
    MutexGuard held = LockMailbox(name, &mutex, m_lockWaitMs);
    if (!held.IsHeld()) return false;
    std::string segmentName =
        AddNamePrefix(("QXReceiver@" + name).c_str(), NAME_SHARED, KIND_MEMORY);
    auto mapping = std::make_shared<ScopedHandle>(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, m_security.Get(), PAGE_READWRITE, 0, segmentSize,
                             segmentName.c_str()));
    if (!mapping->IsValid()) return false;
    // Someone else's (or one made beside this call): left as it is, and
    // kept open like ours.
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (created && !WriteEmptyHeader(mapping->Get(), segmentSize)) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    Segment& segment = m_segments[name];
    if (!segment.mapping) segment = Segment{std::move(mapping), created, now};
    segment.lastAsked = now;
    return true;
}

bool ServiceSegments::Forget(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_segments.erase(name) != 0;
}

bool ServiceSegments::Empty(const std::string& name) {
    std::shared_ptr<ScopedHandle> mapping;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_segments.find(name);
        if (it == m_segments.end()) return false;
        mapping = it->second.mapping;
    }
    CKernelMutex mutex;
    MutexGuard held = LockMailbox(name, &mutex, m_lockWaitMs);
    if (!held.IsHeld()) return false;
    ScopedView view(::MapViewOfFile(mapping->Get(), FILE_MAP_READ, 0, 0, 4));
    if (!view.IsValid()) return false;
    // The total stays what the segment was made with.
    const auto* total = static_cast<const uint8_t*>(view.Get());
    const uint32_t size = static_cast<uint32_t>(total[0]) | static_cast<uint32_t>(total[1]) << 8 |
                          static_cast<uint32_t>(total[2]) << 16 |
                          static_cast<uint32_t>(total[3]) << 24;
    return WriteEmptyHeader(mapping->Get(), size);
}

bool ServiceSegments::Created(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_segments.find(name);
    return it != m_segments.end() && it->second.created;
}

size_t ServiceSegments::ForgetUnused(const std::function<bool(const std::string& name)>& keep,
                                     std::chrono::milliseconds idle) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_lock);
    size_t forgotten = 0;
    for (auto it = m_segments.begin(); it != m_segments.end();) {
        // keep is asked only about entries idle long enough, and runs under m_lock: calling back
        // into this object from it would deadlock.
        if (now - it->second.lastAsked >= idle && !keep(it->first)) {
            it = m_segments.erase(it);
            ++forgotten;
        } else {
            ++it;
        }
    }
    return forgotten;
}

size_t ServiceSegments::Count() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_segments.size();
}

}  // namespace zirovu::core
