// Byte-level helpers shared by both ends of the packet codec: little-endian
// loads and stores, bounded text lengths, the owned block of a built packet
// and the cursor that lays fields into it.
//
// Not part of the library's interface: only the writers and readers use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "PacketTypes.h"

namespace zirovu {

namespace packet_bytes {

// Largest block a packet may have: lengths travel as signed 32-bit values.
constexpr uint64_t kMaxBlockSize = 0x7FFFFFFF;

inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t LoadI32(const uint8_t* p) {
    return static_cast<int32_t>(LoadU32(p));
}

inline uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Returns the number of characters of `text` before its NUL, looking at no
// more than `limit` characters (so a long argument is never read past the
// point where it stops mattering). Returns `limit` when no NUL came first.
inline size_t BoundedLength(const char* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

// Returns true iff `name` fits a fixed name field with its terminator, that
// is it has at most FIXED_NAME_SIZE - 1 characters.
inline bool FitsFixedName(const char* name) {
    return BoundedLength(name, FIXED_NAME_SIZE) < static_cast<size_t>(FIXED_NAME_SIZE);
}

// Returns the offset of the first NUL in block[begin, end), or -1 if none.
inline int64_t FindNul(const uint8_t* block, int64_t begin, int64_t end) {
    if (begin >= end) return -1;
    const void* hit = std::memchr(block + begin, 0, static_cast<size_t>(end - begin));
    return hit ? static_cast<const uint8_t*>(hit) - block : -1;
}

// The heap block of one built packet: exactly one allocation of exactly the
// packet's size, released when the block is reset or destroyed.
//
// Not thread-safe; owned by one writer.
class CPacketBlock {
  public:
    CPacketBlock() = default;
    CPacketBlock(const CPacketBlock&) = delete;
    CPacketBlock& operator=(const CPacketBlock&) = delete;

    // Frees the current block, if any.
    void Reset() {
        data_.reset();
        length_ = 0;
    }

    // Frees the current block and allocates `size` bytes (1..kMaxBlockSize).
    // Returns true iff the allocation succeeded.
    bool Allocate(uint64_t size) {
        Reset();
        if (size == 0 || size > kMaxBlockSize) return false;
        data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!data_) return false;
        length_ = static_cast<int32_t>(size);
        return true;
    }

    uint8_t* Data() { return data_.get(); }
    const uint8_t* Data() const { return data_.get(); }
    int32_t Length() const { return length_; }

  private:
    std::unique_ptr<uint8_t[]> data_;
    int32_t length_ = 0;
};

// Lays fields one after the other into a block of known size. Every Put
// checks the room left; a Put that does not fit writes nothing and marks the
// cursor failed, so a size computation that disagrees with the layout can
// never write past the block.
//
// Not thread-safe.
class CFieldCursor {
  public:
    CFieldCursor(uint8_t* block, int32_t length) : block_(block), length_(length) {}

    void PutU32(uint32_t v) {
        if (Reserve(4)) StoreU32(block_ + offset_ - 4, v);
    }
    void PutI32(int32_t v) { PutU32(static_cast<uint32_t>(v)); }
    void PutU16(uint16_t v) {
        if (Reserve(2)) StoreU16(block_ + offset_ - 2, v);
    }
    void PutZeros(int32_t n) {
        if (Reserve(n)) std::memset(block_ + offset_ - n, 0, static_cast<size_t>(n));
    }
    void PutBytes(const void* bytes, int32_t n) {
        if (n > 0 && Reserve(n)) std::memcpy(block_ + offset_ - n, bytes, static_cast<size_t>(n));
    }
    // Writes the first `n` characters of `name` (n <= FIXED_NAME_SIZE) and
    // pads the field with zeros to FIXED_NAME_SIZE bytes.
    void PutFixedName(const char* name, size_t n) {
        if (n > static_cast<size_t>(FIXED_NAME_SIZE) || !Reserve(FIXED_NAME_SIZE)) {
            failed_ = true;
            return;
        }
        uint8_t* field = block_ + offset_ - FIXED_NAME_SIZE;
        std::memset(field, 0, FIXED_NAME_SIZE);
        std::memcpy(field, name, n);
    }
    // Writes `n` characters of `text` followed by the terminator.
    void PutText(const char* text, size_t n) {
        if (n >= kMaxBlockSize || !Reserve(static_cast<int32_t>(n) + 1)) {
            failed_ = true;
            return;
        }
        uint8_t* field = block_ + offset_ - static_cast<int32_t>(n) - 1;
        std::memcpy(field, text, n);
        field[n] = 0;
    }

    // Returns true iff every field fitted and the block is exactly full.
    bool Complete() const { return !failed_ && offset_ == length_; }

  private:
    bool Reserve(int32_t n) {
        if (failed_ || n < 0 || n > length_ - offset_) {
            failed_ = true;
            return false;
        }
        offset_ += n;
        return true;
    }

    uint8_t* block_;
    int32_t length_;
    int32_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace packet_bytes

}  // namespace zirovu
