/*
 * Keeps the registry values by which the library finds the installed service: its name, its
 * program and an optional configuration file, all under one key in HKLM. Write fills them, Read
 * returns them, and Remove takes them away only if they belong to the named service, then deletes
 * the keys left empty. All accesses use the same registry view, so that 32-bit and 64-bit programs
 * do not end up looking at different keys.
 */
#include "core/service/ServiceRegistration.h"

#include <windows.h>

#include "common/RegistryView.h"
#include "common/UniqueHandle.h"
#include "core/service/SystemError.h"

namespace zirovu::service {
namespace {

// The key's parents that Remove may take away when they are empty; never
// SOFTWARE itself.
const char* const kRemovableKeys[] = {kServiceKeyPath, "SOFTWARE\\VARNO\\zIROVU",
                                      "SOFTWARE\\VARNO"};

bool SetString(HKEY key, const char* name, const std::string& value, std::string* error) {
    // The size counts the terminating null, as REG_SZ data should: "abc" is stored as 4 bytes.
    LONG rc = ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1));
    if (rc == ERROR_SUCCESS) return true;
    *error = std::string("cannot write the registry value \"") + name +
             "\": " + SystemErrorText(static_cast<DWORD>(rc));
    return false;
}

// A missing value, one that is not a string and one longer than 1023 bytes all read as an empty
// string; callers cannot tell them apart.
std::string GetString(HKEY key, const char* name) {
    char buffer[1024];
    // One byte is held back for the terminator set below, because the registry does not guarantee
    // that stored strings end with a null.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return "";
    }
    buffer[size] = 0;
    return std::string(buffer);
}

bool DeleteValue(HKEY key, const char* name, std::string* error) {
    LONG rc = ::RegDeleteValueA(key, name);
    // A value that is not there counts as removed, so Write can clear "Config" on a first
    // installation and Remove can be repeated.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
    *error = std::string("cannot remove the registry value \"") + name +
             "\": " + SystemErrorText(static_cast<DWORD>(rc));
    return false;
}

// Deletes the key iff it has neither values nor subkeys. Returns false when
// it is not empty or could not be deleted (a missing key counts as gone).
bool DeleteIfEmpty(const char* path) {
    DWORD subkeys = 0, values = 0;
    {
        // The block closes the key before the deletion; a key deleted while a handle is open
        // lingers until that handle is closed.
        UniqueRegistryKey key;
        LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | ZIROVU_REGISTRY_VIEW,
                                  key.Receive());
        if (rc == ERROR_FILE_NOT_FOUND) return true;
        if (rc != ERROR_SUCCESS) return false;
        if (::RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
    }
    // Values have to be checked here, since deleting a key takes its values with it; only subkeys
    // would make the call below fail.
    if (subkeys != 0 || values != 0) return false;
    return ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path, ZIROVU_REGISTRY_VIEW, 0) == ERROR_SUCCESS;
}

}  // namespace

// Opens the key if it exists and creates it, parents included, if not. The first failure ends the
// writing, and values already written stay. error must not be null.
bool ServiceRegistration::Write(const std::string& service, const std::string& path,
                                const std::string& config, std::string* error) {
    UniqueRegistryKey key;
    LONG rc = ::RegCreateKeyExA(
        HKEY_LOCAL_MACHINE, kServiceKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_READ | KEY_WRITE | ZIROVU_REGISTRY_VIEW, nullptr, key.Receive(), nullptr);
    if (rc != ERROR_SUCCESS) {
        *error = std::string("cannot create HKLM\\") + kServiceKeyPath + ": " +
                 SystemErrorText(static_cast<DWORD>(rc));
        return false;
    }
    if (!SetString(key.Get(), "Service", service, error)) return false;
    if (!SetString(key.Get(), "Path", path, error)) return false;
    // A "Config" left by an earlier installation would otherwise still point the library to the
    // old file.
    if (config.empty()) return DeleteValue(key.Get(), "Config", error);
    return SetString(key.Get(), "Config", config, error);
}

Registration ServiceRegistration::Read() {
    Registration r;
    UniqueRegistryKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKeyPath, 0, KEY_READ | ZIROVU_REGISTRY_VIEW,
                        key.Receive()) != ERROR_SUCCESS) {
        return r;
    }
    // Set apart from the values, because the key can exist while all three strings are empty.
    r.keyExists = true;
    r.service = GetString(key.Get(), "Service");
    r.path = GetString(key.Get(), "Path");
    r.config = GetString(key.Get(), "Config");
    return r;
}

// Neither removed nor error may be null. A true result does not mean that something was removed;
// *removed tells that.
bool ServiceRegistration::Remove(const std::string& service, bool* removed, std::string* error) {
    *removed = false;
    {
        UniqueRegistryKey key;
        LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKeyPath, 0,
                                  KEY_READ | KEY_WRITE | ZIROVU_REGISTRY_VIEW, key.Receive());
        // With no key there are no values to remove, and the parents are left alone.
        if (rc == ERROR_FILE_NOT_FOUND) return true;
        if (rc != ERROR_SUCCESS) {
            *error = std::string("cannot open HKLM\\") + kServiceKeyPath + ": " +
                     SystemErrorText(static_cast<DWORD>(rc));
            return false;
        }
        // Values naming another service stay, so uninstalling one service does not hide another
        // from the library. The key is then not empty, and the loop below stops at its first step.
        if (GetString(key.Get(), "Service") == service) {
            // If one deletion fails, *removed stays false even though earlier values may be gone.
            for (const char* name : {"Service", "Path", "Config"}) {
                if (!DeleteValue(key.Get(), name, error)) return false;
            }
            *removed = true;
        }
    }
    // Also when the values were gone already: an empty key would still
    // tell the library that the core is installed.
    for (const char* path : kRemovableKeys) {
        // The list runs from the innermost key outwards. A key that is already missing counts as
        // gone, and the loop goes on to its parent.
        if (!DeleteIfEmpty(path)) break;  // a parent cannot be empty while its child is there
    }
    // Keys that could not be deleted do not make the removal fail.
    return true;
}

}  // namespace zirovu::service
