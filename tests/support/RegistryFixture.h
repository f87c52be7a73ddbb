// Sets registry values under HKEY_LOCAL_MACHINE for one test and puts back
// what was there before (value by value, keys it created are removed) when
// it goes out of scope.
//
// Tests that use it must hold the ctest lock "machine": the values are
// shared by every process of the Wine prefix.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UniqueHandle.h"

namespace zirovu::test {

// Keys and values under HKEY_LOCAL_MACHINE in the view the library reads,
// written and read directly, with nothing put back afterwards.
namespace hklm {
// The key open with `access`; empty when missing.
UniqueRegistryKey OpenKey(const std::string& key, REGSAM access);
// The key, created with any missing key above it; empty on failure.
UniqueRegistryKey CreateKey(const std::string& key);
// Returns true iff the key exists.
bool KeyExists(const std::string& key);
// Returns true iff the value was written (its key made if need be).
bool WriteValue(const std::string& key, const std::string& name, DWORD type, const void* data,
                DWORD size);
// Returns true iff the key, with everything below it, was deleted.
bool DeleteTree(const std::string& key);
}  // namespace hklm

class RegistrySettings {
  public:
    RegistrySettings() = default;
    ~RegistrySettings() { Restore(); }
    RegistrySettings(const RegistrySettings&) = delete;
    RegistrySettings& operator=(const RegistrySettings&) = delete;

    // Returns true iff the value was written.
    bool SetDword(const std::string& key, const std::string& name, uint32_t value);
    bool SetString(const std::string& key, const std::string& name, const std::string& value);
    // Any type and bytes (for text under a number, over-long strings...).
    bool SetRaw(const std::string& key, const std::string& name, DWORD type,
                const std::vector<uint8_t>& bytes);
    bool DeleteValue(const std::string& key, const std::string& name);
    // Deletes a whole key (and its subkeys) for the test; restored afterwards.
    bool DeleteKey(const std::string& key);

    // Short time-outs for tests of the library against a simulator.
    void UseShortTimeouts(uint32_t requestTimeoutMs = 3000, uint32_t initRetrySec = 1,
                          uint32_t coreStartSec = 5);

    void Restore();

  private:
    // Every change is journalled before it is made and undone in reverse
    // order, so that any mix of writes and key deletions comes back exactly.
    struct SavedValue {
        std::string key;
        std::string name;
        DWORD type;
        std::vector<uint8_t> bytes;
    };
    struct Undo {
        enum Kind { kValue, kCreatedKeys, kDeletedTree } kind;
        std::string key;
        std::string name;
        bool existed = false;  // kValue: the value was there before
        DWORD type = 0;        // kValue: its old type and bytes
        std::vector<uint8_t> bytes;
        std::vector<std::string> keys;   // kCreatedKeys, kDeletedTree: parents first
        std::vector<SavedValue> values;  // kDeletedTree
    };
    void Remember(const std::string& key, const std::string& name);
    void RememberTree(const std::string& key, Undo* undo);

    std::vector<Undo> m_journal;
};

}  // namespace zirovu::test
