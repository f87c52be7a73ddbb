#include "Output.h"

#include <cstdio>

namespace qxcli {
namespace {

bool IsPrintable(uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t\r\n");
    // Nothing but blanks: without this return, substr would be given npos as its start and throw.
    if (begin == std::string::npos) return "";
    size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

}  // namespace

std::string FormatHexDump(const uint8_t* data, size_t count, const std::string& indent) {
    std::string out;
    char cell[16];
    for (size_t line = 0; line < count; line += 16) {
        std::snprintf(cell, sizeof cell, "%04x ", static_cast<unsigned int>(line));
        out += indent;
        out += cell;
        std::string text;
        // Runs over all 16 cells even on a short last line. A missing byte gets three spaces, the
        // width of " %02x", which keeps the text column aligned.
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8) out += ' ';
            if (line + i < count) {
                uint8_t b = data[line + i];
                std::snprintf(cell, sizeof cell, " %02x", b);
                out += cell;
                text += IsPrintable(b) ? static_cast<char>(b) : '.';
            } else {
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

std::string Printable(const uint8_t* data, size_t count) {
    std::string out;
    char cell[8];
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = data[i];
        if (IsPrintable(b) && b != '\\') {
            out += static_cast<char>(b);
        } else if (b == '\\') {
            // A backslash is doubled so that the four characters \x41 sent by the printer cannot
            // be mistaken for an escaped byte.
            out += "\\\\";
        } else {
            std::snprintf(cell, sizeof cell, "\\x%02x", b);
            out += cell;
        }
    }
    return out;
}

// "MFG:ACME;MDL:X;" gives (MFG, ACME) and (MDL, X). Empty fields, as between two semicolons, are
// dropped, and the last field needs no semicolon.
std::vector<DeviceIdField> SplitDeviceId(const uint8_t* data, size_t count) {
    std::vector<DeviceIdField> fields;
    std::string id = Printable(data, count);
    size_t start = 0;
    while (start < id.size()) {
        size_t end = id.find(';', start);
        if (end == std::string::npos) end = id.size();
        std::string field = Trim(id.substr(start, end - start));
        if (!field.empty()) {
            size_t colon = field.find(':');
            if (colon == std::string::npos) {
                fields.emplace_back("", field);
            } else {
                // Only the first colon separates, so "A:b:c" keeps "b:c" as its value.
                fields.emplace_back(Trim(field.substr(0, colon)), Trim(field.substr(colon + 1)));
            }
        }
        start = end + 1;
    }
    return fields;
}

std::string ModeWords(unsigned int mode) {
    static const struct {
        unsigned int bit;
        const char* word;
    } kBits[] = {{0x0001, "receive"}, {0x0002, "send"}, {0x0004, "status"}};
    std::string out;
    auto add = [&out](const std::string& word) {
        if (!out.empty()) out += ", ";
        out += word;
    };
    // Holds the bits not yet named. For 0x0011 the table takes "receive" and leaves 0x0010, giving
    // "receive, 0x0010".
    unsigned int rest = mode;
    for (const auto& b : kBits) {
        if ((mode & b.bit) != 0) {
            add(b.word);
            rest &= ~b.bit;
        }
    }
    // Stops as soon as no bit is left; bit itself becomes 0 after the highest position, which also
    // ends the loop.
    for (unsigned int bit = 1; rest != 0 && bit != 0; bit <<= 1) {
        if ((rest & bit) != 0) {
            char cell[16];
            std::snprintf(cell, sizeof cell, "0x%04x", bit);
            add(cell);
            rest &= ~bit;
        }
    }
    return out.empty() ? "none" : out;
}

nlohmann::json BytesJson(const uint8_t* data, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    return {{"length", count}, {"hex", hex}, {"text", Printable(data, count)}};
}

nlohmann::json DeviceIdJson(const uint8_t* data, size_t count) {
    nlohmann::json j = BytesJson(data, count);
    nlohmann::json fields = nlohmann::json::array();
    for (const DeviceIdField& f : SplitDeviceId(data, count))
        fields.push_back({{"key", f.first}, {"value", f.second}});
    j["fields"] = fields;
    return j;
}

nlohmann::json ChannelJson(unsigned long chan, unsigned int mode) {
    nlohmann::json offers = nlohmann::json::array();
    const char* const names[] = {"receive", "send", "status"};
    for (unsigned int bit = 0; bit < 3; ++bit) {
        if (mode & (1u << bit)) offers.push_back(names[bit]);
    }
    return {{"chan", chan}, {"mode", mode}, {"offers", offers}, {"spool", chan == 1}};
}

}  // namespace qxcli
