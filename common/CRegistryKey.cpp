#include "CRegistryKey.h"

#include <cstring>

#include "RegistryView.h"

namespace zirovu {

namespace {
constexpr DWORD kStringBufferSize = 256;
}

bool CRegistryKey::Open(HKEY root, const char* subkey) {
    // A failed open may have written to its out-parameter: nothing to close.
    if (::RegOpenKeyExA(root, subkey, 0, KEY_READ | ZIROVU_REGISTRY_VIEW, m_key.Receive()) !=
        ERROR_SUCCESS)
        m_key.Take();
    return IsOpen();
}

uint32_t CRegistryKey::ReadDword(const char* name, uint32_t defaultValue) const {
    if (!IsOpen()) return defaultValue;
    uint32_t value = defaultValue;
    DWORD size = sizeof(value);
    if (::RegQueryValueExA(m_key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

std::string CRegistryKey::ReadString(const char* name, const std::string& defaultValue) const {
    if (!IsOpen()) return defaultValue;
    char buffer[kStringBufferSize];
    DWORD size = sizeof(buffer);
    if (::RegQueryValueExA(m_key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                           &size) != ERROR_SUCCESS)
        return defaultValue;
    // The text ends at the first NUL within the bytes returned, or with them.
    size_t len = strnlen(buffer, size);
    return std::string(buffer, len);
}

}  // namespace zirovu
