#include "TrapPortOptions.h"

#include "core/formats/StatusBlock.h"
#include "core/formats/TrapPortBlocks.h"
#include "zIROVUFormats.h"

namespace qxcli {

const std::vector<std::string> kTrapPortValuedOptions = {"--poll", "--label", "--reasons",
                                                         "--min-severity"};
const char kTrapPortInitialFlag[] = "--initial";

namespace {

bool ParseSeverity(const std::string& text, uint32_t* severity) {
    const char* const names[] = {"none", "report", "warning", "error"};
    for (uint32_t i = 0; i < 4; ++i) {
        if (text == names[i] || text == std::to_string(i)) {
            *severity = i;
            return true;
        }
    }
    return false;
}

// The bit whose name ReasonNames gives, or 0.
uint32_t ReasonBitNamed(const std::string& name) {
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (zirovu::formats::ReasonNames(bit) == name) return bit;
    }
    return 0;
}

}  // namespace

bool ParseReasons(const std::string& text, uint32_t* bits) {
    unsigned long number = 0;
    if (text.compare(0, 2, "0x") == 0 && ParseUnsigned(text, &number)) {
        *bits = static_cast<uint32_t>(number);
        return number <= 0xFFFFFFFFul;
    }
    uint32_t all = 0;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        const uint32_t bit = ReasonBitNamed(text.substr(begin, end - begin));
        if (bit == 0) return false;
        all |= bit;
        begin = end + 1;
    }
    *bits = all;
    return true;
}

bool HasNamedTrapPortSettings(const CommandLine& args) {
    for (const std::string& option : kTrapPortValuedOptions) {
        if (args.Has(option)) return true;
    }
    return args.Has(kTrapPortInitialFlag);
}

bool NamedTrapPortSettings(const CommandLine& args, std::vector<uint8_t>* settings,
                           std::string* error) {
    zirovu::formats::TrapPortSettings s;
    unsigned long poll = 0;
    if (args.Has("--poll") &&
        (!ParseUnsigned(args.Value("--poll"), &poll) || poll > 0xFFFFFFFFul)) {
        *error = "--poll: not milliseconds: " + args.Value("--poll");
        return false;
    }
    s.pollInterval = static_cast<uint32_t>(poll);
    s.label = args.Value("--label");
    if (s.label.size() > zirovu::formats::kTrapPortLabelSize) {
        *error = "--label: at most " + std::to_string(zirovu::formats::kTrapPortLabelSize) +
                 " characters";
        return false;
    }
    if (args.Has("--reasons") && !ParseReasons(args.Value("--reasons"), &s.reasonMask)) {
        *error = "--reasons: not QXREASON_ names (media-jam,toner-low,...) or 0x bits: " +
                 args.Value("--reasons");
        return false;
    }
    if (args.Has("--min-severity") &&
        !ParseSeverity(args.Value("--min-severity"), &s.minSeverity)) {
        *error = "--min-severity: none, report, warning or error: " + args.Value("--min-severity");
        return false;
    }
    if (args.Has(kTrapPortInitialFlag)) s.flags |= QXTRAPPORT_F_INITIAL;
    *settings = zirovu::formats::EncodeTrapPortSettings(s);
    return true;
}

}  // namespace qxcli
