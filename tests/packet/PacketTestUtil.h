// Helpers of the packet tests: a little-endian block builder for hand-made
// (often deliberately broken) packets, and a small deterministic generator.
#ifndef ZIROVU_TESTS_PACKET_PACKETTESTUTIL_H_
#define ZIROVU_TESTS_PACKET_PACKETTESTUTIL_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zirovu::packet_test {

using Bytes = std::vector<uint8_t>;

// Appends fields to a byte vector, little-endian, without any checking: the
// point is to write whatever a test needs, well-formed or not.
class BlockBuilder {
  public:
    BlockBuilder& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    BlockBuilder& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    // `name` padded with zeros (or cut) to exactly 16 bytes.
    BlockBuilder& Name16(const std::string& name) {
        for (size_t i = 0; i < 16; ++i) bytes_.push_back(i < name.size() ? name[i] : 0);
        return *this;
    }
    // `text` and a terminator.
    BlockBuilder& Text(const std::string& text) {
        Raw(text);
        bytes_.push_back(0);
        return *this;
    }
    BlockBuilder& Raw(const std::string& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    BlockBuilder& Raw(const Bytes& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    // n bytes 0, 1, 2, ... (mod 256) starting at `first`.
    BlockBuilder& Counting(size_t n, uint8_t first = 0) {
        for (size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(first + i));
        return *this;
    }
    BlockBuilder& Zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    Bytes Build() const { return bytes_; }

  private:
    Bytes bytes_;
};

// xorshift32: deterministic, so a failing round trip can be replayed.
class Prng {
  public:
    explicit Prng(uint32_t seed) : state_(seed ? seed : 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform-ish in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }
    Bytes RandomBytes(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(Next());
        return b;
    }
    // Printable text without NUL of `n` characters.
    std::string RandomText(size_t n) {
        std::string s(n, ' ');
        for (auto& c : s) c = static_cast<char>(' ' + Next() % 95);
        return s;
    }

  private:
    uint32_t state_;
};

}  // namespace zirovu::packet_test

#endif  // ZIROVU_TESTS_PACKET_PACKETTESTUTIL_H_
