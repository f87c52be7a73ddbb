// The command line of one subcommand: positional arguments, options with a
// value (--timeout 500 or --timeout=500) and flags (--async), checked
// against what the subcommand accepts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qxcli {

// What a subcommand accepts. Every subcommand also takes --type, --verbose
// and --help.
struct AcceptedOptions {
    std::vector<std::string> valued;  // e.g. "--timeout"
    std::vector<std::string> flags;   // e.g. "--async"
};

class CommandLine {
  public:
    // Returns true iff argv[first..argc) fits the accepted; otherwise *error says
    // what is wrong. "--" ends the options.
    bool Parse(int argc, char** argv, int first, const AcceptedOptions& accepted,
               std::string* error);

    const std::vector<std::string>& Positional() const { return m_positional; }
    bool Has(const std::string& option) const;
    // The option's value, or fallback when it was not given.
    std::string Value(const std::string& option, const std::string& fallback = "") const;

  private:
    std::vector<std::string> m_positional;
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
};

// Strict number parsing: the whole text must be the number.
// Returns true iff text is a decimal (or 0x hexadecimal) value that fits.
bool ParseUnsigned(const std::string& text, unsigned long* value);
bool ParseInt(const std::string& text, int* value);

// "--timeout" value in milliseconds; "infinite" gives 0xFFFFFFFF.
// Returns true iff the text is a valid time-out.
bool ParseTimeout(const std::string& text, unsigned long* ms);

// Name type from "port", "printer", "ipx" or 0, 1, 2.
// Returns true iff the text names one.
bool ParseNameType(const std::string& text, unsigned long* type);

}  // namespace qxcli
