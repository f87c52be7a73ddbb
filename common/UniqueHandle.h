// UniqueHandle: the one move-only owner of a Windows handle of any kind. A
// traits type says what the handle is, which value means "none" and how it
// is given back; the owner closes it on every path, exactly once.
//
//   struct Traits {
//       using Handle = ...;
//       static Handle Null();                 // the value an empty owner holds
//       static bool IsValid(Handle h);        // a handle that must be closed
//       static void Close(Handle h);          // only called for valid handles
//   };
//
// Thread safety: an owner is used by one thread at a time; the handle it
// holds may be shared with other threads by value.
#pragma once

#include <windows.h>

namespace zirovu {

template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : m_h(h) {}
    ~UniqueHandle() { Close(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_h(other.Take()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Set(other.Take());
        return *this;
    }

    // Returns true iff a handle that must be closed is held.
    bool IsValid() const { return Traits::IsValid(m_h); }
    explicit operator bool() const { return IsValid(); }
    Handle Get() const { return m_h; }

    // The out-parameter of a call that hands out a handle; the handle held
    // before is closed first.
    Handle* Receive() {
        Close();
        return &m_h;
    }
    // Closes the held handle (if any) and holds h instead.
    void Set(Handle h) {
        if (h != m_h) {
            Close();
            m_h = h;
        }
    }
    // Gives up ownership without closing.
    Handle Take() {
        Handle h = m_h;
        m_h = Traits::Null();
        return h;
    }
    void Close() {
        if (Traits::IsValid(m_h)) Traits::Close(m_h);
        m_h = Traits::Null();
    }

  private:
    Handle m_h = Traits::Null();
};

// The traits of the many handle kinds for which null means none.
template <typename H>
struct NullMeansNone {
    using Handle = H;
    static Handle Null() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
};

// Kernel handles. Validity covers both conventions of the Windows API: NULL
// (CreateMutex, OpenEvent, ...) and INVALID_HANDLE_VALUE (CreateFile).
struct KernelHandleTraits : NullMeansNone<HANDLE> {
    static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { ::CloseHandle(h); }
};

// Views mapped with MapViewOfFile.
struct MappedViewTraits : NullMeansNone<void*> {
    static void Close(Handle h) { ::UnmapViewOfFile(h); }
};

// Handles of the service control manager and of its services.
struct ServiceHandleTraits : NullMeansNone<SC_HANDLE> {
    static void Close(Handle h) { ::CloseServiceHandle(h); }
};

// Open registry keys (RegOpenKeyEx, RegCreateKeyEx).
struct RegistryKeyTraits : NullMeansNone<HKEY> {
    static void Close(Handle h) { ::RegCloseKey(h); }
};

// Blocks that the system allocated with LocalAlloc for the caller
// (ConvertStringSecurityDescriptorToSecurityDescriptor, FormatMessage, ...).
struct LocalBlockTraits : NullMeansNone<HLOCAL> {
    static void Close(Handle h) { ::LocalFree(h); }
};

using UniqueServiceHandle = UniqueHandle<ServiceHandleTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
using UniqueLocalBlock = UniqueHandle<LocalBlockTraits>;

}  // namespace zirovu
