// Small builders of IPP answers for the codec's tests, and the recorded
// answers of real servers (fuzz/corpus/ipp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/backends/ipp/IppMessage.h"

namespace zirovu::ipp::test {

// Builds one attribute whose values all carry the same tag, in list order, so {"a", "b"} gives a
// single attribute with two values and an empty list gives one with none. Despite the name it
// serves other text tags too: PrinterAnswer passes kCharset and kNaturalLanguage.
inline Attribute Keywords(const char* name, std::vector<std::string> values,
                          uint8_t tag = kKeyword) {
    Attribute a{name, {}};
    for (auto& v : values) a.values.push_back(Value::Text(tag, v));
    return a;
}

inline Attribute Integers(const char* name, std::vector<int32_t> values, uint8_t tag = kInteger) {
    Attribute a{name, {}};
    for (int32_t v : values) a.values.push_back(Value::Integer(tag, v));
    return a;
}

// A successful answer whose printer group holds `attributes`.
inline Message PrinterAnswer(std::vector<Attribute> attributes) {
    Message m;
    m.code = kSuccessfulOk;
    m.requestId = 1;
    // IPP wants the operation group first in a message, opening with the charset and then the
    // natural language, so keep this order when adding groups.
    m.groups.push_back(Group{kOperationGroup,
                             {Keywords("attributes-charset", {"utf-8"}, kCharset),
                              Keywords("attributes-natural-language", {"en"}, kNaturalLanguage)}});
    m.groups.push_back(Group{kPrinterGroup, std::move(attributes)});
    return m;
}

// An empty result means either that the file could not be opened or that it holds nothing; no
// error is raised here.
inline std::vector<uint8_t> Recorded(const std::string& name) {
    std::vector<uint8_t> bytes;
    const std::string path = std::string(ZIROVU_IPP_CORPUS) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace zirovu::ipp::test
