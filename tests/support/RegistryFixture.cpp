/*
 * Changes registry values and keys under HKEY_LOCAL_MACHINE for a test and puts the old state back
 * afterwards. The hklm functions do the raw access, all in the view chosen by
 * ZIROVU_REGISTRY_VIEW. Each RegistrySettings change first appends what it is about to overwrite,
 * create or delete to m_journal, and Restore plays that journal backwards. A change made without
 * its journal entry, or journalled after the write, could not be undone.
 */
#include "RegistryFixture.h"

#include "RegistryView.h"
#include "UniqueHandle.h"

namespace zirovu::test {

namespace hklm {

UniqueRegistryKey OpenKey(const std::string& key, REGSAM access) {
    UniqueRegistryKey h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, access | ZIROVU_REGISTRY_VIEW,
                        h.Receive()) != ERROR_SUCCESS)
        h.Take();  // nothing was opened
    return h;
}

// Opens the key if it exists, else creates it along with any missing parents; the result is
// invalid on failure.
UniqueRegistryKey CreateKey(const std::string& key) {
    UniqueRegistryKey h;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS | ZIROVU_REGISTRY_VIEW, nullptr, h.Receive(),
                          nullptr) != ERROR_SUCCESS)
        h.Take();
    return h;
}

bool KeyExists(const std::string& key) {
    return OpenKey(key, KEY_READ).IsValid();
}

bool WriteValue(const std::string& key, const std::string& name, DWORD type, const void* data,
                DWORD size) {
    UniqueRegistryKey h = CreateKey(key);
    if (!h) return false;
    return ::RegSetValueExA(h.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

// RegDeleteTree on HKEY_LOCAL_MACHINE itself would use the process's own
// view: the parent is opened in the library's.
bool DeleteTree(const std::string& key) {
    // "SOFTWARE\VARNO\zIROVU" splits into parent "SOFTWARE\VARNO" and leaf "zIROVU". Without a
    // backslash the parent is empty, which opens HKEY_LOCAL_MACHINE itself in the right view.
    size_t split = key.rfind('\\');
    std::string parent = split == std::string::npos ? std::string() : key.substr(0, split);
    std::string leaf = split == std::string::npos ? key : key.substr(split + 1);
    UniqueRegistryKey h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0,
                        KEY_ALL_ACCESS | ZIROVU_REGISTRY_VIEW, h.Receive()) != ERROR_SUCCESS)
        return false;
    return ::RegDeleteTreeA(h.Get(), leaf.c_str()) == ERROR_SUCCESS;
}

}  // namespace hklm

using hklm::CreateKey;
using hklm::DeleteTree;
using hklm::KeyExists;
using hklm::OpenKey;
using hklm::WriteValue;

// Has to run before the write, while missing keys and the old value can still be seen.
void RegistrySettings::Remember(const std::string& key, const std::string& name) {
    // Every missing key on the way down is created by the write.
    Undo created{Undo::kCreatedKeys, key, "", false, 0, {}, {}, {}};
    size_t start = 0;
    // Tests each prefix, outermost first. For "SOFTWARE\VARNO\zIROVU" end is 8, 14 and 21, giving
    // "SOFTWARE", "SOFTWARE\VARNO" and the whole key; start then becomes 22, past the size of 21,
    // and the loop ends.
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        std::string path = key.substr(0, end);
        if (!KeyExists(path)) created.keys.push_back(path);
        start = end + 1;
    }
    // Goes in ahead of the value's entry, so the backward Restore deals with the value before it
    // removes the keys.
    if (!created.keys.empty()) m_journal.push_back(created);

    Undo saved{Undo::kValue, key, name, false, 0, {}, {}, {}};
    if (UniqueRegistryKey h = OpenKey(key, KEY_READ)) {
        DWORD size = 0;
        // The first query passes no buffer and only learns type and size; the second fetches the
        // bytes.
        if (::RegQueryValueExA(h.Get(), name.c_str(), nullptr, &saved.type, nullptr, &size) ==
            ERROR_SUCCESS) {
            saved.bytes.resize(size);
            ::RegQueryValueExA(h.Get(), name.c_str(), nullptr, &saved.type, saved.bytes.data(),
                               &size);
            saved.bytes.resize(size);
            saved.existed = true;
        }
    }
    // Recorded even when no value was found: existed stays false, which tells Restore to delete
    // the value.
    m_journal.push_back(saved);
}

bool RegistrySettings::SetDword(const std::string& key, const std::string& name, uint32_t value) {
    Remember(key, name);
    return WriteValue(key, name, REG_DWORD, &value, sizeof(value));
}

bool RegistrySettings::SetString(const std::string& key, const std::string& name,
                                 const std::string& value) {
    Remember(key, name);
    // The size of a REG_SZ value includes the terminating null, hence the + 1.
    return WriteValue(key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

bool RegistrySettings::SetRaw(const std::string& key, const std::string& name, DWORD type,
                              const std::vector<uint8_t>& bytes) {
    Remember(key, name);
    return WriteValue(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

bool RegistrySettings::DeleteValue(const std::string& key, const std::string& name) {
    UniqueRegistryKey h = OpenKey(key, KEY_ALL_ACCESS);
    if (!h) return true;  // no key, no value
    Remember(key, name);
    ::RegDeleteValueA(h.Get(), name.c_str());
    return true;
}

// Appends a key before its subkeys, so undo->keys lists parents first, and collects the values of
// the whole subtree in undo->values.
void RegistrySettings::RememberTree(const std::string& key, Undo* undo) {
    UniqueRegistryKey h = OpenKey(key, KEY_READ);
    if (!h) return;
    undo->keys.push_back(key);
    // Value names can have up to 16383 characters, plus the terminator.
    std::vector<char> name(16384);
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = static_cast<DWORD>(name.size()), type = 0, size = 0;
        if (::RegEnumValueA(h.Get(), i, name.data(), &nameLen, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        SavedValue v{key, std::string(name.data(), nameLen), type, std::vector<uint8_t>(size)};
        // The call above replaced nameLen with the length of the name found, so it must be set
        // back to the buffer size.
        nameLen = static_cast<DWORD>(name.size());
        ::RegEnumValueA(h.Get(), i, name.data(), &nameLen, nullptr, &type, v.bytes.data(), &size);
        v.bytes.resize(size);
        undo->values.push_back(v);
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = static_cast<DWORD>(name.size());
        if (::RegEnumKeyExA(h.Get(), i, name.data(), &nameLen, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS)
            break;
        subkeys.push_back(key + "\\" + std::string(name.data(), nameLen));
    }
    // The subkey names are gathered first so that this handle can be closed before descending;
    // deep trees then hold one key open at a time.
    h.Close();
    for (const auto& sub : subkeys) RememberTree(sub, undo);
}

bool RegistrySettings::DeleteKey(const std::string& key) {
    if (!KeyExists(key)) return true;
    Undo undo{Undo::kDeletedTree, key, "", false, 0, {}, {}, {}};
    // The copy must be complete before DeleteTree runs, as it is the only source for rebuilding
    // the tree.
    RememberTree(key, &undo);
    m_journal.push_back(undo);
    // With a subkey name, RegDeleteTree removes that key itself too.
    return DeleteTree(key);
}

void RegistrySettings::UseShortTimeouts(uint32_t requestTimeoutMs, uint32_t initRetrySec,
                                        uint32_t coreStartSec) {
    // These go through SetDword, so Restore takes them back like any other setting.
    const std::string key = "SOFTWARE\\VARNO\\zIROVU";
    SetDword(key, "RequestTimeoutLong", requestTimeoutMs);
    SetDword(key, "RequestTimeoutShort", requestTimeoutMs);
    SetDword(key, "InitRetryTimeout", initRetrySec);
    SetDword(key, "CoreStartTimeout", coreStartSec);
    SetDword(key, "CoreBootableTimeout", 1);
}

void RegistrySettings::Restore() {
    // Newest first matters when a value is set twice. If it was 5 and the test writes 1, then 2,
    // the journal holds 5 and 1; Restore writes 1, then 5, and the original wins.
    for (auto it = m_journal.rbegin(); it != m_journal.rend(); ++it) {
        switch (it->kind) {
            case Undo::kValue:
                if (it->existed) {
                    WriteValue(it->key, it->name, it->type, it->bytes.data(),
                               static_cast<DWORD>(it->bytes.size()));
                } else {
                    // Opened, not created: undoing a value that did not exist should not bring its
                    // key into being.
                    if (UniqueRegistryKey h = OpenKey(it->key, KEY_ALL_ACCESS)) {
                        ::RegDeleteValueA(h.Get(), it->name.c_str());
                    }
                }
                break;
            case Undo::kCreatedKeys:
                // Innermost key first. DeleteTree also removes whatever else was put below these
                // keys since.
                for (auto k = it->keys.rbegin(); k != it->keys.rend(); ++k) {
                    DeleteTree(*k);
                }
                break;
            case Undo::kDeletedTree:
                // Creating the keys separately brings back those that held no values.
                for (const auto& k : it->keys) CreateKey(k);
                for (const auto& v : it->values) {
                    WriteValue(v.key, v.name, v.type, v.bytes.data(),
                               static_cast<DWORD>(v.bytes.size()));
                }
                break;
        }
    }
    // With the journal empty, a second Restore changes nothing and new changes start afresh.
    m_journal.clear();
}

}  // namespace zirovu::test
