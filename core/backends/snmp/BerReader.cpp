/*
 * Walks a BER-encoded buffer one tag-length-value element at a time. ReadTlv does the bounds
 * checks and moves the cursor past the element; the typed readers call it, compare the tag and
 * decode the content. The first failure is recorded and moves the cursor to the end, so a caller
 * can chain reads and look at the error afterwards. Enter makes a separate reader for a nested
 * element, whose errors don't reach the outer one, so both need checking.
 */
#include "core/backends/snmp/BerReader.h"

namespace zirovu::snmp {

int BerReader::PeekTag() const {
    if (!Ok() || m_p == m_end) return -1;
    return *m_p;
}

bool BerReader::Fail(DecodeError error) {
    if (m_error == DecodeError::kNone) m_error = error;
    m_p = m_end;
    return false;
}

bool BerReader::ReadTlv(uint8_t* tag, const uint8_t** content, size_t* length) {
    if (!Ok()) return false;
    const size_t left = static_cast<size_t>(m_end - m_p);
    if (left < 2) return Fail(DecodeError::kTruncated);
    const uint8_t t = m_p[0];
    if ((t & 0x1F) == 0x1F) return Fail(DecodeError::kBadTag);  // multi-byte tag
    size_t pos = 1;
    const uint8_t first = m_p[pos++];
    size_t n = 0;
    if (first < 0x80) {
        n = first;
    } else {
        const size_t count = first & 0x7F;
        // 0x80 is the indefinite form; more than 4 length bytes cannot
        // describe anything inside one datagram.
        if (count == 0 || count > 4) return Fail(DecodeError::kBadLength);
        if (left - pos < count) return Fail(DecodeError::kTruncated);
        // Long form, high byte first: 82 01 2C has count 2 and gives n = 300.
        for (size_t i = 0; i < count; ++i) n = (n << 8) | m_p[pos++];
    }
    // Compares with the bytes left instead of adding n to the pointer first, so a huge claimed
    // length can't overflow it.
    if (n > left - pos) return Fail(DecodeError::kTruncated);
    *tag = t;
    *content = m_p + pos;
    *length = n;
    m_p += pos + n;
    return true;
}

bool BerReader::Enter(uint8_t tag, BerReader* inner) {
    // The inner reader carries the depth on, so nested input can't be entered deeper than
    // kMaxDepth.
    if (m_depth + 1 > kMaxDepth) return Fail(DecodeError::kTooDeep);
    uint8_t t = 0;
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!ReadTlv(&t, &c, &n)) return false;
    if (t != tag) return Fail(DecodeError::kBadTag);
    *inner = BerReader(c, n, m_depth + 1);
    return true;
}

bool BerReader::ReadInteger(uint8_t tag, int64_t* value) {
    uint8_t t = 0;
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!ReadTlv(&t, &c, &n)) return false;
    if (t != tag) return Fail(DecodeError::kBadTag);
    if (n == 0 || n > 8) return Fail(DecodeError::kBadValue);
    // Starting from all ones sign-extends short negatives: FF 38 becomes -200, while 00 C8 becomes
    // 200.
    uint64_t v = (c[0] & 0x80) ? ~uint64_t{0} : 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | c[i];
    *value = static_cast<int64_t>(v);
    return true;
}

bool BerReader::ReadInt32(uint8_t tag, int32_t* value) {
    int64_t v = 0;
    if (!ReadInteger(tag, &v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return Fail(DecodeError::kBadValue);
    *value = static_cast<int32_t>(v);
    return true;
}

bool BerReader::ReadUnsigned(uint8_t tag, int bits, uint64_t* value) {
    uint8_t t = 0;
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!ReadTlv(&t, &c, &n)) return false;
    if (t != tag) return Fail(DecodeError::kBadTag);
    const size_t maxBytes = static_cast<size_t>(bits / 8);
    if (n == 0) return Fail(DecodeError::kBadValue);
    // An unsigned value with its top bit set needs a leading zero byte: for 32 bits, 00 FF FF FF
    // FF is 4294967295.
    if (n == maxBytes + 1) {
        if (c[0] != 0) return Fail(DecodeError::kBadValue);  // only a sign byte may lead
        ++c;
        --n;
    } else if (n > maxBytes) {
        return Fail(DecodeError::kBadValue);
    } else if (c[0] & 0x80) {
        // A negative number where an unsigned one belongs: some agents send
        // it so; it is read as the two's complement of its width.
        uint64_t v = ~uint64_t{0};
        // With bits = 32, the single byte FE and the four bytes FF FF FF FE both give 4294967294.
        for (size_t i = 0; i < n; ++i) v = (v << 8) | c[i];
        *value = bits == 64 ? v : (v & 0xFFFFFFFFull);
        return true;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | c[i];
    *value = v;
    return true;
}

bool BerReader::ReadOctets(uint8_t tag, std::string* value) {
    uint8_t t = 0;
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!ReadTlv(&t, &c, &n)) return false;
    if (t != tag) return Fail(DecodeError::kBadTag);
    value->assign(reinterpret_cast<const char*>(c), n);
    return true;
}

bool BerReader::ReadNull(uint8_t tag) {
    uint8_t t = 0;
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!ReadTlv(&t, &c, &n)) return false;
    if (t != tag) return Fail(DecodeError::kBadTag);
    if (n != 0) return Fail(DecodeError::kBadValue);
    return true;
}

bool BerReader::DecodeOid(const uint8_t* p, size_t n, Oid* value) {
    value->clear();
    if (n == 0) return false;
    size_t i = 0;
    bool first = true;
    while (i < n) {
        if (p[i] == 0x80) return false;  // a sub-identifier padded with zero
        uint64_t sub = 0;
        for (;;) {
            if (i >= n) return false;  // the last byte still had its high bit
            const uint8_t b = p[i++];
            sub = (sub << 7) | (b & 0x7F);
            // Checked after each 7-bit step, so sub is always small enough for the next shift to
            // fit in 64 bits.
            if (sub > 0xFFFFFFFFull) return false;
            if (!(b & 0x80)) break;
        }
        if (first) {
            // The first sub-identifier holds two arcs: 40 * X + Y, X <= 2.
            const uint32_t x = sub < 40 ? 0 : sub < 80 ? 1 : 2;
            // Byte 2B is 43, so arcs 1 and 3; bytes 88 37 are 1079, so arcs 2 and 999, as only X =
            // 2 may have Y above 39.
            value->push_back(x);
            value->push_back(static_cast<uint32_t>(sub - 40u * x));
            first = false;
        } else {
            value->push_back(static_cast<uint32_t>(sub));
        }
        if (value->size() > kMaxOidArcs) return false;
    }
    return true;
}

bool BerReader::ReadOid(Oid* value) {
    uint8_t t = 0;
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!ReadTlv(&t, &c, &n)) return false;
    if (t != static_cast<uint8_t>(ValueType::kObjectId)) return Fail(DecodeError::kBadTag);
    // DecodeOid reports only true or false, so the error is set here; *value may then hold the
    // arcs decoded so far.
    if (!DecodeOid(c, n, value)) return Fail(DecodeError::kBadValue);
    return true;
}

}  // namespace zirovu::snmp
