// CRegistryKey: reads that ignore the registry type, the 4-byte and
// 256-byte limits, and a key that cannot be opened.
//
// Holds the machine lock: HKLM is shared by the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRegistryKey.h"
#include "RegistryFixture.h"

namespace {

using namespace zirovu;
using zirovu::test::RegistrySettings;

// One key serves the whole fixture. SetUp removes it before each test, so a test finds only the
// values it has written itself.
const char kKey[] = "SOFTWARE\\VARNO\\zIROVU\\RegistryKeyTest";

// Registry data is handed over as raw bytes, so the terminator is explicit: Bytes("abc", true)
// gives 61 62 63 00, four bytes, while false gives three. That one byte decides several of the
// limit cases below.
std::vector<uint8_t> Bytes(const std::string& s, bool withNul) {
    std::vector<uint8_t> b(s.begin(), s.end());
    if (withNul) b.push_back(0);
    return b;
}

class RegistryKey : public ::testing::Test {
  protected:
    // The assertion stops a test whose key could not be removed, since leftover values would make
    // the checks on defaults meaningless. No key exists after this; the first write of a test
    // brings it back.
    void SetUp() override { ASSERT_TRUE(registry_.DeleteKey(kKey)); }
    RegistrySettings registry_;
};

TEST_F(RegistryKey, DwordReadTakesAtMostFourBytesOfAnyType) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<uint8_t> bytes;
        uint32_t expected;  // default 0xAABBCCDD
    };
    // The expected numbers follow from little-endian order. The default 0xAABBCCDD lies in memory
    // as DD CC BB AA; the bytes 34 12 replace the first two, leaving 34 12 BB AA, which reads as
    // 0xAABB1234. Data longer than four bytes must leave the default whole, not cut the value to
    // its first four bytes. The text "abc" with its NUL fits exactly and reads as 0x00636261.
    const std::vector<Case> cases = {
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 0x12345678u},
        {"two bytes replace the low half", REG_BINARY, {0x34, 0x12}, 0xAABB1234u},
        {"one byte", REG_BINARY, {0x01}, 0xAABBCC01u},
        {"no bytes", REG_BINARY, {}, 0xAABBCCDDu},
        {"five bytes: too long", REG_BINARY, {1, 2, 3, 4, 5}, 0xAABBCCDDu},
        {"eight-character text: too long", REG_SZ, Bytes("12345678", true), 0xAABBCCDDu},
        {"three characters and NUL are four bytes", REG_SZ, Bytes("abc", true), 0x00636261u},
        {"zero", REG_DWORD, {0, 0, 0, 0}, 0u},
        {"all bits", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass overwrites the same value, type included, so the write has to come before the
        // read. In the first pass it also creates the key that the next line opens.
        ASSERT_TRUE(registry_.SetRaw(kKey, "Value", c.type, c.bytes));
        CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_EQ(key.ReadDword("Value", 0xAABBCCDDu), c.expected);
    }
    // The key still exists here, so the default comes from the missing value and not from a failed
    // open.
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(key.ReadDword("NoSuchValue", 77u), 77u);
}

TEST_F(RegistryKey, StringReadTakesAtMost256BytesUpToTheFirstNul) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<uint8_t> bytes;
        std::string expected;  // default "dflt"
    };
    // Sizes count bytes including any stored NUL. 255 characters and NUL make 256 and fit, as do
    // 256 characters without one; 256 characters and NUL make 257 and give the default. An empty
    // text is a successful read and must give "", not "dflt".
    const std::vector<Case> cases = {
        {"text", REG_SZ, Bytes("zIROVU core", true), "zIROVU core"},
        {"empty text", REG_SZ, Bytes("", true), ""},
        {"255 characters and NUL fill the buffer", REG_SZ, Bytes(std::string(255, 'a'), true),
         std::string(255, 'a')},
        {"256 characters without NUL fill it too", REG_BINARY, Bytes(std::string(256, 'b'), false),
         std::string(256, 'b')},
        {"256 characters and NUL: too long", REG_SZ, Bytes(std::string(256, 'c'), true), "dflt"},
        {"300 characters: too long", REG_SZ, Bytes(std::string(300, 'S'), true), "dflt"},
        {"text ends at the first NUL", REG_SZ, {'a', 'b', 0, 'c', 'd', 0}, "ab"},
        {"bytes without NUL", REG_BINARY, {'x', 'y', 'z'}, "xyz"},
        {"a dword read as text", REG_DWORD, {'A', 'B', 'C', 0}, "ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(registry_.SetRaw(kKey, "Text", c.type, c.bytes));
        CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_EQ(key.ReadString("Text", "dflt"), c.expected);
    }
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(key.ReadString("NoSuchText", "dflt"), "dflt");
}

TEST_F(RegistryKey, KeyThatCannotBeOpenedGivesDefaults) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);  // deleted in SetUp
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.ReadDword("Value", 5u), 5u);
    EXPECT_EQ(key.ReadString("Text", "dflt"), "dflt");

    // An object that was never given a key has to behave like one whose open failed.
    CRegistryKey never;
    EXPECT_FALSE(never.IsOpen());
    EXPECT_EQ(never.ReadDword("Value", 6u), 6u);
}

TEST_F(RegistryKey, CloseAndReopen) {
    // The stored 42 differs from the default 1 used below, so each read shows whether the key was
    // really consulted.
    ASSERT_TRUE(registry_.SetDword(kKey, "Value", 42));
    CRegistryKey key(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_TRUE(key.IsOpen());
    key.Close();
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.ReadDword("Value", 1u), 1u);
    key.Close();  // twice is harmless
    EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_EQ(key.ReadDword("Value", 1u), 42u);
    // A failed Open on an object that is already open must also let go of the earlier key. If it
    // were kept, the next read would still give 42.
    EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\VARNO\\zIROVU\\NoSuchKey"));
    EXPECT_EQ(key.ReadDword("Value", 1u), 1u);
}

}  // namespace
