#include "CRegistryKey.h"

#include <cstring>

#include "RegistryView.h"

namespace zirovu {

namespace {
constexpr DWORD kStringBufferSize = 256;
}

bool CRegistryKey::Open(HKEY root, const char* subkey) {
    Close();
    m_open =
        ::RegOpenKeyExA(root, subkey, 0, KEY_READ | ZIROVU_REGISTRY_VIEW, &m_key) == ERROR_SUCCESS;
    if (!m_open) m_key = nullptr;
    return m_open;
}

uint32_t CRegistryKey::ReadDword(const char* name, uint32_t defaultValue) const {
    if (!m_open) return defaultValue;
    uint32_t value = defaultValue;
    DWORD size = sizeof(value);
    if (::RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    return value;
}

std::string CRegistryKey::ReadString(const char* name, const std::string& defaultValue) const {
    if (!m_open) return defaultValue;
    char buffer[kStringBufferSize];
    DWORD size = sizeof(buffer);
    if (::RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    // The text ends at the first NUL within the bytes returned, or with them.
    size_t len = strnlen(buffer, size);
    return std::string(buffer, len);
}

void CRegistryKey::Close() {
    if (m_open) ::RegCloseKey(m_key);
    m_key = nullptr;
    m_open = false;
}

}  // namespace zirovu
