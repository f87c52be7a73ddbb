#include "SvcCheck.h"

#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "CoreContract.h"
#include "ScopedHandle.h"
#include "TestNamespace.h"
#include "Trace.h"

QX_TRACE_SOURCE("SvcCheck");

namespace zirovu {

namespace {

// -1 not computed, 0 false, 1 true.
volatile LONG g_sessionsFlag = -1;

bool g_sessionSeamActive = false;
bool g_sessionSeamPresent = false;
SessionIdFunction g_sessionSeamFn = nullptr;

SessionIdFunction LookUpSessionIdFunction(bool* present) {
    if (g_sessionSeamActive) {
        *present = g_sessionSeamPresent;
        return g_sessionSeamFn;
    }
    HMODULE kernel = ::GetModuleHandleA("KERNEL32.DLL");
    if (kernel == nullptr) {
        *present = false;
        return nullptr;
    }
    auto fn = reinterpret_cast<SessionIdFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "ProcessIdToSessionId")));
    *present = fn != nullptr;
    return fn;
}

// A block of std::malloc, given back with std::free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBlock = std::unique_ptr<void, FreeDeleter>;

constexpr DWORD kEnumBufferSize = 2048;
constexpr DWORD kMaxEnumBufferSize = 1u << 20;
constexpr DWORD kConfigBufferSize = 2048;

// Returns true iff text starts inside the block and its NUL does too.
bool IsTextInside(const char* text, const BYTE* block, DWORD size) {
    const char* begin = reinterpret_cast<const char*>(block);
    if (text < begin || text >= begin + size) return false;
    return std::memchr(text, 0, static_cast<size_t>(begin + size - text)) != nullptr;
}

}  // namespace

bool IsSessionSupported() {
    LONG flag = g_sessionsFlag;
    if (flag >= 0) return flag == 1;
    bool present = false;
    SessionIdFunction fn = LookUpSessionIdFunction(&present);
    bool supported = false;
    if (present && fn != nullptr) {
        DWORD session = 0;
        supported = fn(::GetCurrentProcessId(), &session) != FALSE;
    }
    g_sessionsFlag = supported ? 1 : 0;
    return supported;
}

void SetSessionIdFunctionForTesting(bool present, SessionIdFunction fn) {
    g_sessionSeamActive = !(present && fn == nullptr);
    g_sessionSeamPresent = present;
    g_sessionSeamFn = fn;
    g_sessionsFlag = -1;
}

std::string ServiceModeEventName() {
    std::string name = contract::kServiceModeEvent;
    if (IsSessionSupported()) name = "Global\\" + name;
    return name + TestNamespaceSuffix();
}

bool IsServiceMode() {
    const std::string name = ServiceModeEventName();
    ScopedHandle event(::OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    if (!event.IsValid()) return false;
    return ::WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0;
}

const char* GetNamePrefix(int32_t mode, int32_t kind) {
    if (mode == NAME_PLAIN || !IsSessionSupported()) return "";
    if (mode != NAME_SHARED) return "Local\\";
    if (kind != KIND_MEMORY) return "Global\\";
    return IsServiceMode() ? "Global\\" : "Local\\";
}

std::string AddNamePrefix(const char* name, int32_t mode, int32_t kind) {
    std::string full = GetNamePrefix(mode, kind);
    full += name;
    return full;
}

bool IsServiceInstalled(const char* name) {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return false;
    DWORD size = kEnumBufferSize;
    MallocBlock block(std::malloc(size));
    if (!block) return false;
    BYTE* buffer = static_cast<BYTE*>(block.get());
    DWORD resume = 0;
    bool found = false;
    for (;;) {
        // Cleared each round, so that entries the call did not write are
        // never taken for names.
        std::memset(buffer, 0, size);
        DWORD needed = 0, returned = 0;
        const DWORD resumedFrom = resume;
        BOOL ok = ::EnumServicesStatusA(manager.Get(), SERVICE_WIN32, SERVICE_STATE_ALL,
                                        reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer), size,
                                        &needed, &returned, &resume);
        DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        // Wine reports a buffer too small for the ANSI names this way too.
        bool moreData = error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER;
        if (!ok && !moreData) break;

        DWORD named = 0;
        const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer);
        const DWORD fit = size / sizeof(ENUM_SERVICE_STATUSA);
        for (DWORD i = 0; i < returned && i < fit && !found; ++i) {
            const char* service = services[i].lpServiceName;
            if (!IsTextInside(service, buffer, size)) continue;
            ++named;
            found = std::strcmp(service, name) == 0;
        }
        if (found || !moreData) break;
        if (named > 0 && resume != resumedFrom) continue;  // the next part of the list

        // The part came back without names (Wine fills entries only when
        // the whole list fits, and ignores the resume position): list
        // everything again into a buffer of the size the system asked for.
        DWORD bigger = needed > size * 2 ? needed : size * 2;
        if (bigger > kMaxEnumBufferSize) break;
        BYTE* grown = static_cast<BYTE*>(std::realloc(buffer, bigger));
        if (grown == nullptr) break;
        block.release();  // realloc freed or moved it
        block.reset(grown);
        buffer = grown;
        size = bigger;
        resume = 0;
    }
    return found;
}

int32_t IsServiceAutoStart(const char* name) {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, GENERIC_READ));
    if (!manager) {
        QXTRACE(" OpenSCM error=%lu", ::GetLastError());
        return -1;
    }
    UniqueServiceHandle service(::OpenServiceA(manager.Get(), name, GENERIC_READ));
    DWORD openError = ::GetLastError();
    manager.Close();
    if (!service) {
        QXTRACE(" OpenService error=%lu", openError);
        return -1;
    }
    DWORD size = kConfigBufferSize;
    MallocBlock buffer(std::malloc(size));
    DWORD needed = 0;
    bool ok = buffer != nullptr &&
              ::QueryServiceConfigA(
                  service.Get(), static_cast<LPQUERY_SERVICE_CONFIGA>(buffer.get()), size, &needed);
    if (!ok && buffer != nullptr && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
        needed > size) {
        // Free first: the second buffer replaces the first, it does not add to it.
        buffer.reset();
        size = needed;
        buffer.reset(std::malloc(size));
        ok = buffer != nullptr &&
             ::QueryServiceConfigA(
                 service.Get(), static_cast<LPQUERY_SERVICE_CONFIGA>(buffer.get()), size, &needed);
    }
    if (!ok) return -1;
    const auto* config = static_cast<const QUERY_SERVICE_CONFIGA*>(buffer.get());
    return config->dwStartType == SERVICE_AUTO_START ? 1 : 0;
}

SharedSecurityAttributes::SharedSecurityAttributes() {
    // SY = local system, AU = authenticated users; GA = full access. The
    // protected DACL ("P") keeps inherited entries (and so anonymous logon
    // or Everyone) out.
    static const char kSddl[] = "D:P(A;;GA;;;SY)(A;;GA;;;AU)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(kSddl, SDDL_REVISION_1, &descriptor,
                                                               nullptr)) {
        m_descriptor.Set(descriptor);
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = m_descriptor.Get();
        m_attributes.bInheritHandle = FALSE;
    }
}

}  // namespace zirovu
