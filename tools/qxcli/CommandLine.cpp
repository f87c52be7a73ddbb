/*
 * Sorts one subcommand's arguments into positionals, flags and option values, and converts
 * argument texts to range-checked numbers. Parse fills the three containers in one pass over argv;
 * Has and Value only read them, so Parse has to run first. Option values stay plain text until a
 * caller hands them to one of the free parsing functions, which return false on bad text and write
 * their output only on success.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qxcli {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Stops at the first error and keeps what was stored before it. A repeated option keeps its last
// value.
bool CommandLine::Parse(int argc, char** argv, int first, const AcceptedOptions& accepted,
                        std::string* error) {
    AcceptedOptions all = accepted;
    all.valued.push_back("--type");
    all.flags.push_back("--help");
    all.flags.push_back("--verbose");
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // Anything without two leading dashes is positional, so -5 and a lone - need no escape.
        if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            m_positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Splitting at the first '=' turns --text=a=b into the value a=b; --text= gives an empty
        // value that still counts as given.
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (Contains(all.flags, name)) {
            if (inlineValue) {
                *error = name + " takes no value";
                return false;
            }
            m_flags.insert(name);
        } else if (Contains(all.valued, name)) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    *error = name + " needs a value";
                    return false;
                }
                // The next argument is taken as it stands, so --text --raw stores "--raw" as the
                // text.
                value = argv[++i];
            }
            m_values[name] = value;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    return true;
}

bool CommandLine::Has(const std::string& option) const {
    return m_flags.count(option) != 0 || m_values.count(option) != 0;
}

std::string CommandLine::Value(const std::string& option, const std::string& fallback) const {
    auto it = m_values.find(option);
    return it != m_values.end() ? it->second : fallback;
}

bool ParseUnsigned(const std::string& text, unsigned long* value) {
    // strtoull would accept a minus sign and wrap the result to a huge positive number, so signs
    // are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Text left over after the digits fails here (12x), as does 64-bit overflow through errno. The
    // explicit bound keeps the limit at 32 bits even where unsigned long is wider.
    if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

bool ParseInt(const std::string& text, int* value) {
    if (text.empty() || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseTimeout(const std::string& text, unsigned long* ms) {
    if (text == "infinite") {
        *ms = 0xFFFFFFFFul;
        return true;
    }
    return ParseUnsigned(text, ms);
}

bool ParseNameType(const std::string& text, unsigned long* type) {
    static const char* const kNames[] = {"port", "printer", "ipx"};
    for (unsigned long i = 0; i < 3; ++i) {
        // The array index is itself the type value, so the order of kNames matters.
        if (text == kNames[i] || text == std::to_string(i)) {
            *type = i;
            return true;
        }
    }
    return false;
}

}  // namespace qxcli
