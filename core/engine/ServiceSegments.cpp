#include "core/engine/ServiceSegments.h"

#include "common/KernelObjects.h"

namespace zirovu::core {

namespace {

constexpr uint32_t kTotalOffset = 0;
constexpr uint32_t kHeadOffset = 4;
constexpr uint32_t kTailOffset = 8;
constexpr DWORD kLockWaitMs = 200;

void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

bool ServiceSegments::Ensure(const std::string& name, uint32_t segmentSize) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto now = std::chrono::steady_clock::now();
    auto known = m_segments.find(name);
    if (known != m_segments.end()) {
        known->second.lastAsked = now;
        return true;
    }
    const std::string base = "QXReceiver@" + name;
    CKernelMutex mutex;
    if (mutex.Open(AddNamePrefix(("Mutex_" + base).c_str(), NAME_SHARED, KIND_SYNC).c_str()) !=
        OBJECT_OK)
        return false;
    // The mailbox's own lock: an opener never sees a header half written.
    // Bounded: a client that keeps its own mutex cannot stall the core.
    MutexGuard held = mutex.Acquire(kLockWaitMs);
    if (!held.IsHeld()) return false;
    std::string segmentName = AddNamePrefix(base.c_str(), NAME_SHARED, KIND_MEMORY);
    auto mapping = std::make_unique<ScopedHandle>(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, m_security.Get(), PAGE_READWRITE, 0, segmentSize,
                             segmentName.c_str()));
    if (!mapping->IsValid()) return false;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Someone else's: left as it is, and kept open like ours.
        m_segments[name] = Segment{std::move(mapping), false, now};
        return true;
    }
    ScopedView view(::MapViewOfFile(mapping->Get(), FILE_MAP_WRITE, 0, 0, segmentSize));
    if (!view.IsValid()) return false;
    auto* header = static_cast<uint8_t*>(view.Get());
    StoreU32(header + kTotalOffset, segmentSize);
    StoreU32(header + kHeadOffset, 0);
    StoreU32(header + kTailOffset, 0);
    m_segments[name] = Segment{std::move(mapping), true, now};
    return true;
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
