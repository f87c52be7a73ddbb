// Text forms of the byte strings and numbers that the core's
// configuration and control commands carry.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::core {

// Lower-case hex digits of `bytes`; "-" for none.
std::string ToHex(const uint8_t* bytes, size_t length);
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// Returns true iff `text` is an even number of hex digits (blanks between
// byte pairs allowed) or "-" (no bytes); the bytes go to *out, which is
// empty after a failure.
bool FromHex(const std::string& text, std::vector<uint8_t>* out);

// Returns true iff `text` is a whole decimal number (optionally signed) or
// a 0x hex number of at most 8 digits; hex values above 0x7FFFFFFF wrap to
// negative, so "0xF0010004" is the 32-bit result it reads like.
bool ParseInt32(const std::string& text, int32_t* out);
bool ParseUint32(const std::string& text, uint32_t* out);

// Case-insensitive ASCII comparison (printer and port names).
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace zirovu::core
