// The settings of one backend of a printer entry: its URI and its options,
// as the configuration file gives them (numbers and booleans as their JSON
// text, e.g. "5000", "true"). It remembers which options the backend read
// and whether a value was of the wrong kind, so that the configuration check
// refuses an option that no backend reads ("timeoutMs" for "timeout") and a
// value such as "timeout": "soon" instead of running on the fallback.
//
// Platform-free. Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace zirovu::core {

struct BackendSettings {
    std::string uri;  // "ipp://host:631/ipp/print", "snmp://public@host", "socket://host:9100"
    std::map<std::string, std::string> options;

    // The option's text, or `fallback` when it is absent.
    std::string Text(const std::string& name, const std::string& fallback = "") const {
        auto it = Find(name);
        return it == options.end() ? fallback : it->second;
    }
    // The option as an unsigned number; `fallback` when absent, or when not
    // a number of at most 32 bits (which the check then reports).
    uint32_t Number(const std::string& name, uint32_t fallback) const {
        auto it = Find(name);
        if (it == options.end()) return fallback;
        uint64_t v = 0;
        bool ok = !it->second.empty() && it->second.size() <= 10;
        for (size_t i = 0; ok && i < it->second.size(); ++i) {
            const char c = it->second[i];
            ok = c >= '0' && c <= '9';
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!ok || v > 0xFFFFFFFFull) {
            Refuse(name, "must be a whole number from 0 to 4294967295");
            return fallback;
        }
        return static_cast<uint32_t>(v);
    }
    bool Flag(const std::string& name, bool fallback) const {
        auto it = Find(name);
        if (it == options.end()) return fallback;
        if (it->second == "true" || it->second == "1") return true;
        if (it->second == "false" || it->second == "0") return false;
        Refuse(name, "must be true or false");
        return fallback;
    }

    // After the backend was made from these settings: the first option of
    // the wrong kind, else the first option it never read; empty when all
    // were used.
    std::string UnusedOrWrongOption() const {
        if (!m_fault.empty()) return m_fault;
        for (const auto& o : options) {
            if (m_read.count(o.first) == 0)
                return "option \"" + o.first + "\" is not an option of this backend";
        }
        return std::string();
    }

  private:
    std::map<std::string, std::string>::const_iterator Find(const std::string& name) const {
        m_read.insert(name);
        return options.find(name);
    }
    void Refuse(const std::string& name, const char* what) const {
        if (m_fault.empty()) m_fault = "option \"" + name + "\" " + what;
    }

    mutable std::set<std::string> m_read;
    mutable std::string m_fault;
};

}  // namespace zirovu::core
