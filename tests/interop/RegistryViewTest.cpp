// The 64-bit library reads its settings where the 32-bit library and the
// 32-bit core service's installer have them: in the registry's 32-bit view
// (HKLM\SOFTWARE\Wow6432Node on 64-bit Windows), not in the 64-bit
// process's own HKLM\SOFTWARE.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CRegistryKey.h"
#include "RegistryFixture.h"

namespace zirovu::test {
namespace {

constexpr char kKey[] = "SOFTWARE\\VARNO\\zIROVU\\ViewTest";

bool KeyExistsIn(REGSAM view, const char* key) {
    HKEY h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &h) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(h);
    return true;
}

// The DWORD value in one view (KEY_WOW64_32KEY or KEY_WOW64_64KEY); 0 when
// it cannot be read.
DWORD ValueIn(REGSAM view, const char* key, const char* name) {
    HKEY h;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &h) != ERROR_SUCCESS) return 0;
    DWORD value = 0, size = sizeof(value), type = 0;
    LONG rc = ::RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

// A value in the 64-bit view, and "SOFTWARE\VARNO" there removed again
// afterwards when it did not exist before.
class SixtyFourBitValue {
  public:
    SixtyFourBitValue(const char* key, const char* name, DWORD value)
        : m_hadVarno(KeyExistsIn(KEY_WOW64_64KEY, "SOFTWARE\\VARNO")) {
        HKEY h;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h,
                              nullptr) != ERROR_SUCCESS)
            return;
        m_written = ::RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                     sizeof(value)) == ERROR_SUCCESS;
        ::RegCloseKey(h);
    }
    ~SixtyFourBitValue() {
        HKEY software;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            &software) != ERROR_SUCCESS)
            return;
        ::RegDeleteTreeA(software, m_hadVarno ? "VARNO\\zIROVU\\ViewTest" : "VARNO");
        ::RegCloseKey(software);
    }
    bool Written() const { return m_written; }

  private:
    bool m_hadVarno;
    bool m_written = false;
};

TEST(RegistryView, SettingsComeFromTheThirtyTwoBitView) {
    RegistrySettings registry;  // writes the library's view, and restores it
    ASSERT_TRUE(registry.SetDword(kKey, "Probe", 32));
    SixtyFourBitValue other(kKey, "Probe", 64);
    ASSERT_TRUE(other.Written());
    // Two different keys: the 64-bit process's own view is not the 32-bit one.
    ASSERT_EQ(ValueIn(KEY_WOW64_32KEY, kKey, "Probe"), 32u);
    ASSERT_EQ(ValueIn(KEY_WOW64_64KEY, kKey, "Probe"), 64u);

    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.ReadDword("Probe", 0), 32u);
}

}  // namespace
}  // namespace zirovu::test
