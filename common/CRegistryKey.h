// Read-only access to one registry key under which the library's settings
// live. A key that cannot be opened is not an error: every read then gives
// its default.
//
// Thread safety: one object per thread (they are made on the stack).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "UniqueHandle.h"

namespace zirovu {

class CRegistryKey {
  public:
    CRegistryKey() = default;
    CRegistryKey(HKEY root, const char* subkey) { Open(root, subkey); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens the key for reading (KEY_READ). Returns true iff it is open.
    bool Open(HKEY root, const char* subkey);
    bool IsOpen() const { return m_key.IsValid(); }

    // Reads a 32-bit value without looking at its registry type. A missing
    // value or one longer than 4 bytes gives the default; a shorter one
    // replaces only its first bytes of the default.
    uint32_t ReadDword(const char* name, uint32_t defaultValue) const;

    // Reads a string value of at most 256 bytes: the text up to the first
    // NUL. A missing or longer value gives the default.
    std::string ReadString(const char* name, const std::string& defaultValue) const;

    void Close() { m_key.Close(); }

  private:
    UniqueRegistryKey m_key;
};

// The keys of the library's settings, under HKEY_LOCAL_MACHINE.
constexpr const char* kSettingsKey = "SOFTWARE\\VARNO\\zIROVU";
constexpr const char* kTrapModuleKey = "SOFTWARE\\VARNO\\zIROVU\\vQXTCM";
constexpr const char* kServiceKey = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";

}  // namespace zirovu
