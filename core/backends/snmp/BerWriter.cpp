/*
 * Appends tag, length and content to one growing buffer. Primitive values know their length
 * beforehand and write it through Header; Open writes just the tag of a constructed element, and
 * Close inserts the length in front of what was added since. Marks are positions in that buffer,
 * so nested elements must be closed innermost first: the insertion then lies behind the outer
 * marks and leaves them right.
 */
#include "core/backends/snmp/BerWriter.h"

namespace zirovu::snmp {
namespace {

// The bytes of a BER length.
size_t LengthBytes(size_t length, uint8_t out[5]) {
    if (length < 0x80) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    // Long form: 0x80 plus the count of length bytes, then those bytes, high byte first. 300
    // (0x012C) becomes 82 01 2C.
    size_t count = 0;
    for (size_t v = length; v != 0; v >>= 8) ++count;
    out[0] = static_cast<uint8_t>(0x80 | count);
    for (size_t i = 0; i < count; ++i)
        out[1 + i] = static_cast<uint8_t>(length >> (8 * (count - 1 - i)));
    return 1 + count;
}

}  // namespace

void BerWriter::Header(uint8_t tag, size_t length) {
    uint8_t len[5];
    const size_t n = LengthBytes(length, len);
    m_bytes.push_back(tag);
    m_bytes.insert(m_bytes.end(), len, len + n);
}

size_t BerWriter::Open(uint8_t tag) {
    m_bytes.push_back(tag);
    return m_bytes.size();
}

void BerWriter::Close(size_t mark) {
    uint8_t len[5];
    const size_t n = LengthBytes(m_bytes.size() - mark, len);
    m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(mark), len, len + n);
}

void BerWriter::Integer(uint8_t tag, int64_t value) {
    // The fewest two's-complement bytes that keep the sign.
    uint8_t buf[8];
    size_t n = 8;
    for (size_t i = 0; i < 8; ++i)
        buf[7 - i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    // A leading byte goes when the next one's top bit shows the same sign: 127 is 7F, 128 stays 00
    // 80, -128 is 80.
    size_t start = 0;
    while (start < 7 && ((buf[start] == 0x00 && !(buf[start + 1] & 0x80)) ||
                         (buf[start] == 0xFF && (buf[start + 1] & 0x80))))
        ++start;
    n -= start;
    Header(tag, n);
    m_bytes.insert(m_bytes.end(), buf + start, buf + 8);
}

void BerWriter::Unsigned(uint8_t tag, uint64_t value) {
    // The ninth byte keeps a zero in front of a value whose top bit is set: 200 is 00 C8.
    uint8_t buf[9];
    buf[0] = 0;
    for (size_t i = 0; i < 8; ++i) buf[8 - i] = static_cast<uint8_t>(value >> (8 * i));
    size_t start = 0;
    while (start < 8 && buf[start] == 0 && !(buf[start + 1] & 0x80)) ++start;
    Header(tag, 9 - start);
    m_bytes.insert(m_bytes.end(), buf + start, buf + 9);
}

void BerWriter::Octets(uint8_t tag, const std::string& value) {
    Header(tag, value.size());
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
}

void BerWriter::Null(uint8_t tag) {
    Header(tag, 0);
}

void BerWriter::ObjectId(const Oid& oid) {
    // Base 128, high group first, top bit set on all but the last byte: 2699 becomes 95 0B. The
    // first two arcs share one number, so 1.3 is 43.
    std::vector<uint8_t> content;
    auto sub = [&content](uint64_t v) {
        uint8_t tmp[10];
        size_t n = 0;
        do {
            tmp[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 1) content.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
        content.push_back(tmp[0]);
    };
    if (oid.size() >= 2) {
        sub(uint64_t{oid[0]} * 40 + oid[1]);
        for (size_t i = 2; i < oid.size(); ++i) sub(oid[i]);
    } else if (oid.size() == 1) {
        sub(uint64_t{oid[0]} * 40);
    }
    Header(static_cast<uint8_t>(ValueType::kObjectId), content.size());
    m_bytes.insert(m_bytes.end(), content.begin(), content.end());
}

}  // namespace zirovu::snmp
