// BerReader: a cursor over BER bytes from the network (definite lengths,
// one-byte tags). Every read checks what is left; a failed read leaves the
// cursor unusable (error() says why) and every later read fails too.
//
// Platform-free. Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/backends/snmp/SnmpMessage.h"

namespace zirovu::snmp {

class BerReader {
  public:
    BerReader(const uint8_t* bytes, size_t length, int depth = 0)
        : m_p(bytes), m_end(bytes + length), m_depth(depth) {}

    bool AtEnd() const { return m_error == DecodeError::kNone && m_p == m_end; }
    bool Ok() const { return m_error == DecodeError::kNone; }
    DecodeError error() const { return m_error; }
    // The tag of the next element, or -1 at the end or after an error.
    int PeekTag() const;

    // Reads one element's tag and content; the content stays inside this
    // reader's range.
    bool ReadTlv(uint8_t* tag, const uint8_t** content, size_t* length);
    // Enters a constructed element with the given tag: *inner reads its
    // content, one level deeper.
    bool Enter(uint8_t tag, BerReader* inner);

    // Signed INTEGER-like content with the given tag, 1 to 8 bytes.
    bool ReadInteger(uint8_t tag, int64_t* value);
    // Signed value that must fit 32 bits.
    bool ReadInt32(uint8_t tag, int32_t* value);
    // Unsigned content (Counter32, Gauge32, TimeTicks: max 32 bits;
    // Counter64: max 64 bits); one leading zero byte is allowed.
    bool ReadUnsigned(uint8_t tag, int bits, uint64_t* value);
    bool ReadOctets(uint8_t tag, std::string* value);
    bool ReadOid(Oid* value);
    bool ReadNull(uint8_t tag);

    // Marks the reader failed (for checks made by its caller).
    bool Fail(DecodeError error);

    static bool DecodeOid(const uint8_t* p, size_t n, Oid* value);

  private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    int m_depth;
    DecodeError m_error = DecodeError::kNone;
};

}  // namespace zirovu::snmp
