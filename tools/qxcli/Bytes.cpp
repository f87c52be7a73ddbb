/*
 * Turns command-line input, either hex text or the contents of a file, into a byte vector. Both
 * entry points empty the vector first and report failure by returning false with a message in
 * *error. The vector may then still hold the bytes gathered before the failure, so callers must
 * check the result before using it.
 */
#include "Bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qxcli {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '-';
}

}  // namespace

bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    // Holds the first digit of a pair, or -1 between bytes: "4f" stores 4, then pushes 4 * 16 + 15
    // = 79.
    int high = -1;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Allowed only between pairs: "0a 1b" passes, "0 a1b" fails at position 1.
        if (IsSeparator(c)) {
            if (high >= 0) {
                *error = "a separator splits a byte at position " + std::to_string(i);
                return false;
            }
            continue;
        }
        int digit = HexDigit(c);
        if (digit < 0) {
            *error = "not a hex digit at position " + std::to_string(i);
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes->push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        *error = "odd number of hex digits";
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t chunk[64 * 1024];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) *error = "cannot read " + path;
    return ok;
}

}  // namespace qxcli
