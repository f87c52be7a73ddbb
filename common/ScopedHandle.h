// Move-only owners of Windows handles and mapped views.
//
// Thread safety: an owner is used by one thread at a time; the handle it
// holds may of course be shared with other threads by value.
#pragma once

#include <windows.h>

namespace zirovu {

// Owns one kernel handle. Validity covers both conventions of the Windows
// API: NULL (CreateMutex, OpenEvent, ...) and INVALID_HANDLE_VALUE
// (CreateFile).
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : m_h(h) {}
    ~ScopedHandle() { Close(); }

    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : m_h(other.Take()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) Set(other.Take());
        return *this;
    }

    // Returns true iff a usable handle is held.
    bool IsValid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_h; }

    // Closes the held handle (if any) and holds h instead.
    void Set(HANDLE h) {
        if (h != m_h) {
            Close();
            m_h = h;
        }
    }
    // Gives up ownership without closing.
    HANDLE Take() {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close() {
        if (IsValid()) ::CloseHandle(m_h);
        m_h = nullptr;
    }

private:
    HANDLE m_h = nullptr;
};

// Owns one view mapped with MapViewOfFile.
class ScopedView {
public:
    ScopedView() = default;
    explicit ScopedView(void* view) : m_view(view) {}
    ~ScopedView() { Unmap(); }

    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;
    ScopedView(ScopedView&& other) noexcept : m_view(other.Take()) {}
    ScopedView& operator=(ScopedView&& other) noexcept {
        if (this != &other) Set(other.Take());
        return *this;
    }

    bool IsValid() const { return m_view != nullptr; }
    void* Get() const { return m_view; }
    void Set(void* view) {
        if (view != m_view) {
            Unmap();
            m_view = view;
        }
    }
    void* Take() {
        void* v = m_view;
        m_view = nullptr;
        return v;
    }
    void Unmap() {
        if (m_view != nullptr) ::UnmapViewOfFile(m_view);
        m_view = nullptr;
    }

private:
    void* m_view = nullptr;
};

}  // namespace zirovu
