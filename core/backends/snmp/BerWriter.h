// BerWriter: builds BER bytes (definite, minimal lengths). Constructed
// elements are opened and closed; Close writes the length in front of the
// content once it is known.
//
// Platform-free. Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/backends/snmp/SnmpMessage.h"

namespace zirovu::snmp {

class BerWriter {
  public:
    // Starts a constructed element; returns its mark for Close.
    size_t Open(uint8_t tag);
    void Close(size_t mark);

    void Integer(uint8_t tag, int64_t value);
    void Unsigned(uint8_t tag, uint64_t value);
    void Octets(uint8_t tag, const std::string& value);
    void Null(uint8_t tag);
    void ObjectId(const Oid& oid);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

  private:
    void Header(uint8_t tag, size_t length);
    std::vector<uint8_t> m_bytes;
};

}  // namespace zirovu::snmp
