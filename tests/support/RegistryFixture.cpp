#include "RegistryFixture.h"

#include <algorithm>

namespace zirovu::test {

namespace {

bool KeyExists(const std::string& key) {
    HKEY h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(h);
    return true;
}

bool WriteValue(const std::string& key, const std::string& name, DWORD type, const void* data,
                DWORD size) {
    HKEY h;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &h, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = ::RegSetValueExA(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

}  // namespace

void RegistrySettings::Remember(const std::string& key, const std::string& name) {
    for (const auto& s : m_saved) {
        if (s.key == key && s.name == name) return;
    }
    // Every missing key on the way down is created by the write and removed
    // again at the end, deepest first.
    std::string path;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        path = key.substr(0, end);
        if (!KeyExists(path) &&
            std::find(m_createdKeys.begin(), m_createdKeys.end(), path) == m_createdKeys.end())
            m_createdKeys.push_back(path);
        start = end + 1;
    }
    Saved saved{key, name, false, 0, {}};
    HKEY h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
        DWORD size = 0;
        if (::RegQueryValueExA(h, name.c_str(), nullptr, &saved.type, nullptr, &size) ==
            ERROR_SUCCESS) {
            saved.bytes.resize(size);
            ::RegQueryValueExA(h, name.c_str(), nullptr, &saved.type, saved.bytes.data(), &size);
            saved.existed = true;
        }
        ::RegCloseKey(h);
    }
    m_saved.push_back(saved);
}

bool RegistrySettings::SetDword(const std::string& key, const std::string& name, uint32_t value) {
    Remember(key, name);
    return WriteValue(key, name, REG_DWORD, &value, sizeof(value));
}

bool RegistrySettings::SetString(const std::string& key, const std::string& name,
                                 const std::string& value) {
    Remember(key, name);
    return WriteValue(key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

bool RegistrySettings::SetRaw(const std::string& key, const std::string& name, DWORD type,
                              const std::vector<uint8_t>& bytes) {
    Remember(key, name);
    return WriteValue(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

bool RegistrySettings::DeleteValue(const std::string& key, const std::string& name) {
    Remember(key, name);
    HKEY h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
        return true;
    ::RegDeleteValueA(h, name.c_str());
    ::RegCloseKey(h);
    return true;
}

void RegistrySettings::RememberKey(const std::string& key) {
    SavedKey saved{key, {}, {}};
    HKEY h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return;
    char name[16384];
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = sizeof(name), type = 0, size = 0;
        if (::RegEnumValueA(h, i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        Saved v{key, name, true, type, std::vector<uint8_t>(size)};
        nameLen = sizeof(name);
        ::RegEnumValueA(h, i, name, &nameLen, nullptr, &type, v.bytes.data(), &size);
        saved.values.push_back(v);
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = sizeof(name);
        if (::RegEnumKeyExA(h, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.push_back(key + "\\" + name);
    }
    ::RegCloseKey(h);
    m_deletedKeys.push_back(saved);
    for (const auto& sub : subkeys) RememberKey(sub);
}

bool RegistrySettings::DeleteKey(const std::string& key) {
    if (!KeyExists(key)) return true;
    RememberKey(key);
    return ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS;
}

void RegistrySettings::UseShortTimeouts(uint32_t requestTimeoutMs, uint32_t initRetrySec,
                                        uint32_t coreStartSec) {
    const std::string key = "SOFTWARE\\VARNO\\zIROVU";
    SetDword(key, "RequestTimeoutLong", requestTimeoutMs);
    SetDword(key, "RequestTimeoutShort", requestTimeoutMs);
    SetDword(key, "InitRetryTimeout", initRetrySec);
    SetDword(key, "CoreStartTimeout", coreStartSec);
    SetDword(key, "CoreBootableTimeout", 1);
}

void RegistrySettings::Restore() {
    // Deleted keys come back first (parents before children, as recorded).
    for (const auto& k : m_deletedKeys) {
        for (const auto& v : k.values) {
            WriteValue(v.key, v.name, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
        }
        if (k.values.empty()) {
            HKEY h;
            if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, k.key.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &h, nullptr) == ERROR_SUCCESS)
                ::RegCloseKey(h);
        }
    }
    m_deletedKeys.clear();
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->existed) {
            WriteValue(it->key, it->name, it->type, it->bytes.data(),
                       static_cast<DWORD>(it->bytes.size()));
        } else {
            HKEY h;
            if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_ALL_ACCESS, &h) ==
                ERROR_SUCCESS) {
                ::RegDeleteValueA(h, it->name.c_str());
                ::RegCloseKey(h);
            }
        }
    }
    m_saved.clear();
    for (auto it = m_createdKeys.rbegin(); it != m_createdKeys.rend(); ++it) {
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, it->c_str());
    }
    m_createdKeys.clear();
}

}  // namespace zirovu::test
