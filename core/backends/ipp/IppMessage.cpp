/*
 * Translates between a Message and its byte form and gives typed access to the values.
 * ParseMessage reads the 8-byte header, then walks the rest with a Reader: a tag below 0x10 opens
 * a group or ends the message, a higher one starts an item that goes into the last group.
 * SkipCollection steps over nested members with the same Reader, so the loop resumes right behind
 * them. Values keep their raw big-endian octets until AsInteger or AsText decodes them, so a wrong
 * size shows up there and not during the parse.
 */
#include "core/backends/ipp/IppMessage.h"

namespace zirovu::ipp {
namespace {

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void PutU16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

bool IsStringTag(uint8_t tag) {
    return tag == kOctetString || (tag >= 0x40 && tag <= 0x5F) || tag == kTextWithLanguage ||
           tag == kNameWithLanguage;
}

// Reads the items of one attribute (its value tag, name and value) one
// after the other, with every length checked against the end.
class Reader {
  public:
    // Borrows the buffer, which has to outlive the reader.
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}

    size_t Offset() const { return m_pos; }
    bool AtEnd() const { return m_pos >= m_n; }
    uint8_t PeekTag() const { return m_p[m_pos]; }
    // Does no check of its own: call it, like PeekTag, only after AtEnd returned false.
    void Skip(size_t n) { m_pos += n; }

    // tag, name, value; false when the item runs past the end.
    bool Item(uint8_t* tag, std::string* name, std::string* value) {
        // Comparing against the bytes left cannot wrap around, because m_pos never exceeds m_n
        // here.
        if (m_n - m_pos < 3) return false;
        *tag = m_p[m_pos];
        const size_t nameLength = GetU16(m_p + m_pos + 1);
        m_pos += 3;
        // The extra 2 bytes are the value length that follows the name. An item with a 4-byte name
        // and a 1-byte value takes 1 + 2 + 4 + 2 + 1 = 10 bytes.
        if (m_n - m_pos < nameLength + 2) return false;
        name->assign(reinterpret_cast<const char*>(m_p + m_pos), nameLength);
        m_pos += nameLength;
        const size_t valueLength = GetU16(m_p + m_pos);
        m_pos += 2;
        if (m_n - m_pos < valueLength) return false;
        value->assign(reinterpret_cast<const char*>(m_p + m_pos), valueLength);
        m_pos += valueLength;
        return true;
    }

  private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

std::string At(const char* what, size_t offset) {
    return std::string(what) + " at offset " + std::to_string(offset);
}

// Consumes the members of a collection whose begCollection item has just
// been read, up to and including its endCollection.
bool SkipCollection(Reader& r, size_t depth, const ParseLimits& limits, size_t* items,
                    std::string* error) {
    // The outermost collection has depth 1, so the default limit of 16 refuses the seventeenth
    // level and thereby bounds the recursion.
    if (depth > limits.maxCollectionDepth) {
        *error = At("collections nested too deep", r.Offset());
        return false;
    }
    for (;;) {
        if (r.AtEnd()) {
            *error = At("collection not ended", r.Offset());
            return false;
        }
        if (r.PeekTag() < 0x10) {
            *error = At("group delimiter inside a collection", r.Offset());
            return false;
        }
        uint8_t tag = 0;
        std::string name, value;
        // Item can move the position before it fails, so the start is noted first for the error
        // text.
        const size_t at = r.Offset();
        if (!r.Item(&tag, &name, &value)) {
            *error = At("truncated collection member", at);
            return false;
        }
        // The counter is shared by all collections of a message. By default it allows 8192 * 4 =
        // 32768 items, end tags included.
        if (++*items > limits.maxAttributes * 4) {
            *error = At("too many collection members", at);
            return false;
        }
        // The end tags of inner collections are consumed by the recursive call below, so one seen
        // here closes this level.
        if (tag == kEndCollection) return true;
        if (tag == kBegCollection && !SkipCollection(r, depth + 1, limits, items, error)) {
            return false;
        }
    }
}

}  // namespace

// Stores the number in network byte order: 631 is 0x00000277 and becomes the octets 00 00 02 77.
Value Value::Integer(uint8_t tag, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    std::string b(4, '\0');
    b[0] = static_cast<char>(u >> 24);
    b[1] = static_cast<char>(u >> 16);
    b[2] = static_cast<char>(u >> 8);
    b[3] = static_cast<char>(u);
    return Value{tag, b};
}

bool Value::AsInteger(int32_t* out) const {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if ((tag == kInteger || tag == kEnum) && bytes.size() == 4) {
        // Widened to unsigned before the shift, so a top byte of 0x80 or more does not overflow a
        // signed int. FF FF FF FD comes out as -3.
        const uint32_t u = (static_cast<uint32_t>(p[0]) << 24) |
                           (static_cast<uint32_t>(p[1]) << 16) |
                           (static_cast<uint32_t>(p[2]) << 8) | p[3];
        *out = static_cast<int32_t>(u);
        return true;
    }
    if (tag == kBoolean && bytes.size() == 1) {
        *out = p[0] != 0 ? 1 : 0;
        return true;
    }
    return false;
}

bool Value::AsText(std::string* out) const {
    if (!IsStringTag(tag)) return false;
    if (tag != kTextWithLanguage && tag != kNameWithLanguage) {
        *out = bytes;
        return true;
    }
    // language length, language, text length, text
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    if (n < 2) return false;
    const size_t languageLength = GetU16(p);
    // Makes sure that the language and the text length field both fit before that field is read.
    if (n - 2 < languageLength + 2) return false;
    const size_t textLength = GetU16(p + 2 + languageLength);
    // The text must fill the rest exactly. For 00 02 "en" 00 03 "abc", n is 9 and 9 - 4 - 2 = 3
    // matches the text length; the text starts at 4 + 2 = 6.
    if (n - 4 - languageLength != textLength) return false;
    out->assign(bytes, 4 + languageLength, textLength);
    return true;
}

int32_t Attribute::Integer(int32_t fallback) const {
    int32_t v = 0;
    return !values.empty() && values[0].AsInteger(&v) ? v : fallback;
}

std::string Attribute::Text(const std::string& fallback) const {
    std::string s;
    return !values.empty() && values[0].AsText(&s) ? s : fallback;
}

std::vector<int32_t> Attribute::Integers() const {
    std::vector<int32_t> all;
    for (const Value& v : values) {
        int32_t n = 0;
        if (v.AsInteger(&n)) all.push_back(n);
    }
    return all;
}

std::vector<std::string> Attribute::Texts() const {
    std::vector<std::string> all;
    for (const Value& v : values) {
        std::string s;
        if (v.AsText(&s)) all.push_back(s);
    }
    return all;
}

const Attribute* Group::Find(const std::string& name) const {
    for (const Attribute& a : attributes) {
        // The first of several equal names wins. The pointer refers into the vector and is invalid
        // once that grows or is destroyed.
        if (a.name == name) return &a;
    }
    return nullptr;
}

const Group* Message::FirstGroup(uint8_t groupTag) const {
    for (const Group& g : groups) {
        if (g.tag == groupTag) return &g;
    }
    return nullptr;
}

const Attribute* Message::Find(uint8_t groupTag, const std::string& name) const {
    const Group* g = FirstGroup(groupTag);
    return g == nullptr ? nullptr : g->Find(name);
}

bool ParseMessage(const uint8_t* bytes, size_t length, Message* out, std::string* error,
                  const ParseLimits& limits) {
    *out = Message();
    // 8 header bytes plus at least the end-of-attributes tag.
    if (bytes == nullptr || length < 9) {
        *error = "shorter than an IPP header";
        return false;
    }
    out->versionMajor = bytes[0];
    out->versionMinor = bytes[1];
    out->code = GetU16(bytes + 2);
    out->requestId = (static_cast<uint32_t>(bytes[4]) << 24) |
                     (static_cast<uint32_t>(bytes[5]) << 16) |
                     (static_cast<uint32_t>(bytes[6]) << 8) | bytes[7];
    if (out->versionMajor < 1 || out->versionMajor > 2) {
        *error = "IPP version " + std::to_string(out->versionMajor) + " not understood";
        return false;
    }

    // The reader starts behind the header, which is why 8 is added to its offsets in the messages
    // below.
    Reader r(bytes + 8, length - 8);
    size_t attributes = 0;
    size_t collectionItems = 0;
    for (;;) {
        if (r.AtEnd()) {
            *error = At("no end-of-attributes tag", 8 + r.Offset());
            return false;
        }
        const uint8_t first = r.PeekTag();
        if (first < 0x10) {
            r.Skip(1);
            if (first == kEndOfAttributes) return true;
            if (first == 0x00) {
                *error = At("reserved delimiter tag 0", 8 + r.Offset() - 1);
                return false;
            }
            if (out->groups.size() >= limits.maxGroups) {
                *error = At("too many attribute groups", 8 + r.Offset() - 1);
                return false;
            }
            // Other delimiters below 0x10 open a group too, even those without a name in GroupTag;
            // callers pick groups by tag.
            out->groups.push_back(Group{first, {}});
            continue;
        }
        const size_t at = 8 + r.Offset();
        if (out->groups.empty()) {
            *error = At("attribute outside any group", at);
            return false;
        }
        uint8_t tag = 0;
        std::string name, value;
        if (!r.Item(&tag, &name, &value)) {
            *error = At("truncated attribute", at);
            return false;
        }
        if (tag == kEndCollection || tag == kMemberAttrName) {
            *error = At("collection member outside a collection", at);
            return false;
        }
        std::vector<Attribute>& list = out->groups.back().attributes;
        // An item with an empty name is a further value of the attribute before it. Only named
        // items count towards maxAttributes; the others are bounded by maxValues.
        if (!name.empty()) {
            if (++attributes > limits.maxAttributes) {
                *error = At("too many attributes", at);
                return false;
            }
            list.push_back(Attribute{std::move(name), {}});
        } else if (list.empty()) {
            *error = At("additional value without an attribute", at);
            return false;
        }
        Attribute& attribute = list.back();
        if (attribute.values.size() >= limits.maxValues) {
            *error = At("too many values", at);
            return false;
        }
        if (tag == kBegCollection) {
            // Must run before the next loop step, which would otherwise take the members for
            // attributes of the group.
            if (!SkipCollection(r, 1, limits, &collectionItems, error)) {
                *error = "in \"" + attribute.name + "\": " + *error;
                return false;
            }
            value.clear();
        }
        attribute.values.push_back(Value{tag, std::move(value)});
    }
}

// On false, `out` holds only the part written up to the refused item.
bool EncodeMessage(const Message& message, std::vector<uint8_t>* out) {
    out->clear();
    out->push_back(message.versionMajor);
    out->push_back(message.versionMinor);
    PutU16(*out, message.code);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<uint8_t>(message.requestId >> shift));
    }
    for (const Group& g : message.groups) {
        // A tag of 0x10 or more would read back as a value, and the end tag would cut the message
        // short.
        if (g.tag == 0 || g.tag >= 0x10 || g.tag == kEndOfAttributes) return false;
        out->push_back(g.tag);
        for (const Attribute& a : g.attributes) {
            // An empty name would turn the attribute into more values of the previous one, and
            // without values nothing of it would be written.
            if (a.values.empty() || a.name.empty() || a.name.size() > 0xFFFF) return false;
            bool firstValue = true;
            for (const Value& v : a.values) {
                if (v.tag < 0x10 || v.tag == kBegCollection || v.tag == kEndCollection ||
                    v.tag == kMemberAttrName || v.bytes.size() > 0xFFFF) {
                    return false;
                }
                out->push_back(v.tag);
                // Only the first value carries the name; the later ones have name length 0, the
                // form in which ParseMessage recognises additional values.
                const size_t nameLength = firstValue ? a.name.size() : 0;
                PutU16(*out, nameLength);
                if (firstValue) out->insert(out->end(), a.name.begin(), a.name.end());
                PutU16(*out, v.bytes.size());
                out->insert(out->end(), v.bytes.begin(), v.bytes.end());
                firstValue = false;
            }
        }
    }
    out->push_back(kEndOfAttributes);
    return true;
}

}  // namespace zirovu::ipp
