// Reads the members of one JSON object of a configuration file with type
// checks; the first problem is kept with the path of the member
// ("config.printers[0].channels[1].chan is missing"). It remembers which
// members were asked for, so that a member nobody reads (a misspelt key) can
// be refused instead of silently ignored.
//
// Thread safety: one reader per object being read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/engine/Hex.h"

namespace zirovu::core {

using nlohmann::json;

// Indexed("config", "printers", 0) gives "config.printers[0]", fit to be the path of a reader for
// that element.
inline std::string Indexed(const std::string& path, const char* key, size_t i) {
    return path + "." + key + "[" + std::to_string(i) + "]";
}

class JsonReader {
  public:
    JsonReader(const json& object, std::string path, std::string* error)
        : m_object(object), m_path(std::move(path)), m_error(error) {}

    bool Ok() const { return m_error->empty(); }
    bool Has(const char* key) const {
        m_asked.insert(key);
        return m_object.contains(key);
    }

    // Fails with "<path>.<key> is not a known setting" for the first member
    // of the object that no call asked for; returns Ok().
    bool RefuseUnknownMembers() {
        if (!m_object.is_object()) return Ok();
        for (auto it = m_object.begin(); it != m_object.end() && Ok(); ++it) {
            if (m_asked.count(it.key()) == 0) Fail(it.key().c_str(), "is not a known setting");
        }
        return Ok();
    }

    bool Flag(const char* key, bool fallback = false) {
        if (!Has(key)) return fallback;
        const json& v = m_object.at(key);
        // A member that is present but null is not missing: it fails the type check.
        if (!v.is_boolean()) {
            Fail(key, "must be true or false");
            return fallback;
        }
        return v.get<bool>();
    }

    std::string String(const char* key, bool required) {
        if (!Has(key)) {
            if (required) Fail(key, "is missing");
            return std::string();
        }
        const json& v = m_object.at(key);
        if (!v.is_string()) {
            Fail(key, "must be a string");
            return std::string();
        }
        return v.get<std::string>();
    }

    int64_t Integer(const char* key, int64_t fallback, int64_t low, int64_t high) {
        if (!Has(key)) return fallback;
        const json& v = m_object.at(key);
        // 2.0 is refused, as the library stores it as a floating-point number.
        if (!v.is_number_integer()) {
            Fail(key, "must be an integer");
            return fallback;
        }
        int64_t n = v.get<int64_t>();
        // Both limits are allowed values; the fallback is not checked against them.
        if (n < low || n > high) {
            Fail(key, "is out of range");
            return fallback;
        }
        return n;
    }

    // "<key>Hex" or "<key>Text" (or `plain` for the text form when given).
    std::vector<uint8_t> Bytes(const std::string& hexKey, const std::string& textKey) {
        std::vector<uint8_t> out;
        // The hex form wins when both keys are present.
        if (Has(hexKey.c_str())) {
            std::string hex = String(hexKey.c_str(), true);
            // Ok() is asked first because String gives an empty text after a type error, which
            // FromHex would accept as no bytes.
            if (Ok() && !FromHex(hex, &out)) Fail(hexKey.c_str(), "is not hex");
        } else if (Has(textKey.c_str())) {
            std::string text = String(textKey.c_str(), true);
            out.assign(text.begin(), text.end());
        }
        return out;
    }

    const json* Array(const char* key) {
        if (!Has(key)) return nullptr;
        const json& v = m_object.at(key);
        if (!v.is_array()) {
            Fail(key, "must be an array");
            return nullptr;
        }
        // Points into the object, so it is valid no longer than the object is.
        return &v;
    }

    void Fail(const char* key, const char* what) {
        if (m_error->empty()) *m_error = m_path + "." + key + " " + what;
    }

    const std::string& Path() const { return m_path; }

  private:
    const json& m_object;
    std::string m_path;
    std::string* m_error;
    mutable std::set<std::string> m_asked;
};

}  // namespace zirovu::core
