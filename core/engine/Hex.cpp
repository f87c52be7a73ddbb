/*
 * Converts bytes to hex text and back, and parses decimal or 0x numbers, refusing text with
 * anything left over. ToHex and FromHex share "-" as the form of an empty byte string, so what one
 * writes the other reads. ParseInt32 leaves 0x text to ParseUint32 and reinterprets the bits. The
 * number parsers leave *out untouched on failure, whereas FromHex empties it.
 */
#include "core/engine/Hex.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zirovu::core {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ToHex(const uint8_t* bytes, size_t length) {
    if (length == 0) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // The high half goes first: 0xA5 gives 10 and then 5, so "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text == "-") return true;
    int high = -1;
    for (char c : text) {
        // A blank is skipped only while no high digit waits: "A1 B2" is two bytes, "A 1" fails.
        // Empty text passes with no bytes.
        if (c == ' ' && high < 0) continue;
        int d = HexDigit(c);
        if (d < 0) {
            out->clear();
            return false;
        }
        if (high < 0) {
            high = d;
        } else {
            out->push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) out->clear();
    return high < 0;
}

bool ParseInt32(const std::string& text, int32_t* out) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t u = 0;
        // "0xF0010004" is 4026597380 unsigned and becomes -268369916.
        if (!ParseUint32(text, &u)) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool ParseUint32(const std::string& text, uint32_t* out) {
    // strtoull would accept a minus sign and negate the value, so it is refused here.
    if (text.empty() || text[0] == '-') return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && text.size() > 10) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace zirovu::core
