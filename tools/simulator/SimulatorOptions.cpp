/*
 * Parsing walks the words once, after skipping those before the first option. An option with a
 * value takes the following word itself, so the walk resumes behind it. Nothing is rolled back on
 * an error: *out keeps what was set before the word that failed. A value given twice keeps the
 * later one, so the order in which a caller joins several sources of words decides which source
 * wins.
 */
#include "SimulatorOptions.h"

#include "core/engine/Hex.h"

namespace zirovu::sim {

namespace {

// A lone "/" or "--" is no option, nor is a word with a single dash. This matters only for finding
// where the options start; after that, a word that matches nothing is an error.
bool IsOption(const std::string& a) {
    return (a.size() > 1 && a[0] == '/') || (a.size() > 2 && a[0] == '-' && a[1] == '-');
}

bool Lower(const std::string& a, const char* b) {
    return EqualsIgnoreCase(a, b);
}

}  // namespace

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    // The flag have records that a word has begun, even if it is still empty, so "" yields an
    // empty argument while a run of blanks yields none. Quotes may open inside a word: a"b c"d
    // becomes the one word ab cd. There is no escape for a quote, and an unclosed one runs to the
    // end of the text.
    bool inQuotes = false, have = false;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (have) out.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have) out.push_back(current);
    return out;
}

bool SimulatorOptions::Parse(const std::vector<std::string>& args, SimulatorOptions* out,
                             std::string* error) {
    size_t i = 0;
    while (i < args.size() && !IsOption(args[i])) ++i;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the value, which is taken as it stands even if it looks like an option:
        // "--log --quiet" logs to a file named --quiet. The reference a still names the option
        // afterwards, so messages stay right.
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        auto number = [&](uint32_t* n) {
            std::string v;
            if (!value(&v)) return false;
            if (!ParseUint32(v, n)) {
                *error = a + " needs a number, not " + v;
                return false;
            }
            return true;
        };
        uint32_t n = 0;
        // The empty branch is needed, as the word would otherwise end in the unknown-option error.
        // Only this option and /PID ignore letter case.
        if (Lower(a, "/NonService")) {
        } else if (Lower(a, "/PID")) {
            if (!number(&out->parentPid)) return false;
            out->haveParent = true;
        } else if (a == "--config") {
            if (!value(&out->configPath)) return false;
        } else if (a == "--service-mode") {
            out->serviceMode = true;
        } else if (a == "--boot-delay") {
            if (!number(&out->bootDelayMs)) return false;
        } else if (a == "--late-receivers") {
            out->lateReceivers = true;
        } else if (a == "--no-local-session") {
            out->localSession = LocalSession::Absent;
        } else if (a == "--local-session-unsignalled") {
            out->localSession = LocalSession::Unsignalled;
        } else if (a == "--receiver-size") {
            if (!number(&n)) return false;
            // The upper limit of 67108864 also keeps the cast to int32_t below free of overflow.
            if (n < 1 || n > 64 * 1024 * 1024) {
                *error = "--receiver-size must be 1 to 67108864";
                return false;
            }
            out->receiverSize = static_cast<int32_t>(n);
        } else if (a == "--client-segment-size") {
            if (!number(&n)) return false;
            if (n < 64 || n > 64 * 1024 * 1024) {
                *error = "--client-segment-size must be 64 to 67108864";
                return false;
            }
            out->clientSegmentSize = n;
        } else if (a == "--ready-event") {
            if (!value(&out->readyEvent)) return false;
        } else if (a == "--log") {
            if (!value(&out->logPath)) return false;
        } else if (a == "--quiet") {
            out->quiet = true;
        } else if (a == "--control") {
            // Takes a single word, so a command with blanks must arrive quoted as one argument.
            if (!value(&out->controlCommand)) return false;
            out->haveControlCommand = true;
        } else if (a == "--help" || a == "/?") {
            // Parsing goes on, so a bad option after --help still makes the call fail.
            out->help = true;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

std::string SimulatorOptions::Usage() {
    return "zirovu-sim: a stand-in for the core service, with virtual printers\n"
           "usage: zirovu-sim [/NonService] [/PID <n>] [--config <file>] [--service-mode]\n"
           "                  [--boot-delay <ms>] [--late-receivers] [--no-local-session]\n"
           "                  [--local-session-unsignalled] [--receiver-size <n>]\n"
           "                  [--client-segment-size <n>] [--ready-event <name>]\n"
           "                  [--log <file>] [--quiet]\n"
           "       zirovu-sim --control \"<command>\"   (\"help\" lists the commands)\n";
}

}  // namespace zirovu::sim
