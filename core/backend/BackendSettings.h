// The settings of one backend of a printer entry: its URI and its options,
// as the configuration file gives them (numbers and booleans as their JSON
// text, e.g. "5000", "true").
//
// Platform-free. Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zirovu::core {

struct BackendSettings {
    std::string uri;  // "ipp://host:631/ipp/print", "snmp://public@host", "socket://host:9100"
    std::map<std::string, std::string> options;

    // The option's text, or `fallback` when it is absent.
    std::string Text(const std::string& name, const std::string& fallback = "") const {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
    // The option as an unsigned number; `fallback` when absent or not a
    // number of at most 32 bits.
    uint32_t Number(const std::string& name, uint32_t fallback) const {
        auto it = options.find(name);
        if (it == options.end() || it->second.empty() || it->second.size() > 10) return fallback;
        uint64_t v = 0;
        for (char c : it->second) {
            if (c < '0' || c > '9') return fallback;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return v > 0xFFFFFFFFull ? fallback : static_cast<uint32_t>(v);
    }
    bool Flag(const std::string& name, bool fallback) const {
        auto it = options.find(name);
        if (it == options.end()) return fallback;
        return it->second == "true" || it->second == "1";
    }
};

}  // namespace zirovu::core
