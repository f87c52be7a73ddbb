/*
 * Turns one line of control text into calls on the simulator, its fault plan, its request log and
 * its core, and turns the outcome into reply text. Execute splits the line and picks a method by
 * the first word. Methods with key=value options copy the words, take the options out and then
 * check how many words are left, so an option may stand anywhere after the command word. The class
 * holds nothing but a reference to the simulator, so no command depends on state kept here from an
 * earlier one.
 */
#include "ControlCommands.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "CoreServiceSimulator.h"
#include "core/engine/Hex.h"

namespace zirovu::sim {

namespace {

const std::string kOk = "ok";

std::string Error(const std::string& why) {
    return "error: " + why;
}

// Takes the optional key=value words (to=, text=, from=) out of `words`.
std::string TakeOption(std::vector<std::string>* words, const std::string& key) {
    // The "=" belongs to the prefix, so key "to" does not match a word like "total=1".
    const std::string prefix = key + "=";
    for (auto it = words->begin(); it != words->end(); ++it) {
        if (it->compare(0, prefix.size(), prefix) == 0) {
            std::string value = it->substr(prefix.size());
            words->erase(it);
            // Returning at once matters because erase invalidates the iterator. Only the first
            // match is taken: a second to= stays in the list and makes the caller's check of the
            // word count fail.
            return value;
        }
    }
    // A missing option and one with an empty value ("to=") give the same result, so callers treat
    // both as not given.
    return std::string();
}

// Takes the optional count=<n> (n >= 1, default 1) out of `words`; the
// same notification is then pushed n times in a row, so that a flood does
// not pay a control round trip per packet. Returns false for a bad count.
bool TakeCount(std::vector<std::string>* words, uint32_t* count) {
    // Presence is tested apart from the value because TakeOption returns an empty string in both
    // cases; a bare "count=" thus goes to the number parser instead of passing as the default.
    const bool given = std::any_of(words->begin(), words->end(), [](const std::string& w) {
        return w.compare(0, 6, "count=") == 0;
    });
    // *count is left untouched here, so the caller must have set it to 1.
    if (!given) return true;
    return ParseUint32(TakeOption(words, "count"), count) && *count >= 1;
}

// The methods below repeat these usage lines in their error replies, so a change of syntax belongs
// in both places.
std::string HelpText() {
    return "ping | pid | quit\n"
           "data <handle> <hex> [to=<receiver>] [count=<n>] | result <handle> <n> "
           "[to=<receiver>] [count=<n>]\n"
           "trap <handle> <type> <hex> [text=<text>] [to=<receiver>] [count=<n>] | "
           "raise <printer> [<type>]\n"
           "status <printer> <chan> <hex> | sendmode <printer> echo|none|reply:<hex>|"
           "reply-text:<text>\n"
           "fault <type|*> [printer=<name>] [times=<n>] result=<n>|delay=<ms>|drop|wrongtype|"
           "malformed|crash|answer=<hex>\n"
           "fault mailbox stop|resume [<receiver>] | mailbox stop|resume [<receiver>]\n"
           "faults [clear] | requests [clear] | count <type|*> | wait <type|*> <count> <ms>\n"
           "counters | send <to> <kind> <id> <hex> [from=<receiver>] | handles | clients\n"
           "local-session signalled|unsignalled | help\n";
}

}  // namespace

// Walks the line once with two flags: inQuotes, and have, which says that a word has begun. For
// example, text="a \"b\"" becomes the single word text=a "b". A quote that is never closed takes
// in the rest of the line without an error.
std::vector<std::string> SplitCommand(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    bool inQuotes = false, have = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Outside quotes a backslash is an ordinary character. As the last character of the line
        // it is kept as well, since there is nothing after it to escape.
        if (inQuotes && c == '\\' && i + 1 < line.size()) {
            current += line[++i];
        } else if (c == '"') {
            inQuotes = !inQuotes;
            // Set by the quote itself, so that "" yields an empty word; testing current for
            // emptiness would lose it.
            have = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            // A run of blanks adds no empty words, because have is already false after the first
            // one.
            if (have) words.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have) words.push_back(current);
    return words;
}

std::string ControlCommands::Execute(const std::string& line) {
    std::vector<std::string> w = SplitCommand(line);
    if (w.empty()) return Error("empty command");
    // A reference into w, so w must stay unchanged until the reply is built; methods that remove
    // options work on their own copy.
    const std::string& c = w[0];
    if (c == "ping") return kOk;
    if (c == "pid") return std::to_string(::GetCurrentProcessId());
    if (c == "quit") {
        // Only sets an event; Run wakes up on its own thread and does the shutdown there.
        m_sim.RequestQuit();
        return kOk;
    }
    if (c == "data") return Push(w, false);
    if (c == "result") return Push(w, true);
    if (c == "trap") return Trap(w);
    if (c == "raise") return Raise(w);
    if (c == "status") return Status(w);
    if (c == "sendmode") return SendMode(w);
    if (c == "fault") return Fault(w);
    if (c == "mailbox") return Mailbox(w, 1);
    if (c == "faults") {
        if (w.size() == 1) return m_sim.Faults().Describe();
        if (w.size() == 2 && w[1] == "clear") {
            // Stopped mailboxes are kept outside the fault plan, so clearing the plan alone would
            // leave them stopped.
            m_sim.Faults().Clear();
            m_sim.ResumeAllMailboxes();
            return kOk;
        }
        return Error("faults [clear]");
    }
    if (c == "requests") return Requests(w);
    if (c == "count") return Count(w);
    if (c == "wait") return Wait(w);
    if (c == "counters") return m_sim.Log().Counters();
    if (c == "send") return Send(w);
    if (c == "handles") return Handles();
    if (c == "clients") return Clients();
    if (c == "local-session" && w.size() == 2 && (w[1] == "signalled" || w[1] == "unsignalled")) {
        m_sim.Core().Objects().SetLocalSessionSignalled(w[1] == "signalled");
        return kOk;
    }
    if (c == "help") return HelpText();
    return Error("unknown command " + c + " (try help)");
}

// Serves both "data" and "result". For example, "data 7 0A0B count=2" leaves three words once
// count= is out, giving handle 7 and n = 2 bytes, and the packet is pushed twice.
std::string ControlCommands::Push(const std::vector<std::string>& words, bool failure) {
    std::vector<std::string> w = words;
    std::string to = TakeOption(&w, "to");
    uint32_t count = 1;
    uint32_t handle = 0;
    // TakeCount has to run before the size is checked, because it removes its word from w.
    if (!TakeCount(&w, &count) || w.size() != 3 || !ParseUint32(w[1], &handle))
        return Error(failure ? "result <handle> <n> [to=<receiver>] [count=<n>]"
                             : "data <handle> <hex> [to=<receiver>] [count=<n>]");
    std::vector<uint8_t> data;
    int32_t n = 0;
    if (failure) {
        // A positive n stands for a number of data bytes, and "result" carries none.
        if (!ParseInt32(w[2], &n) || n > 0) return Error("the result must be 0 or negative");
    } else {
        if (!FromHex(w[2], &data)) return Error("not hex: " + w[2]);
        n = static_cast<int32_t>(data.size());
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The first failure ends the loop, but packets already pushed are not taken back.
        std::string problem = m_sim.PushReceiveData(handle, n, data, to);
        if (!problem.empty()) return Error(problem);
    }
    return kOk;
}

std::string ControlCommands::Trap(const std::vector<std::string>& words) {
    std::vector<std::string> w = words;
    std::string to = TakeOption(&w, "to");
    // The splitter has already removed the quotes, so text="paper out" arrives as one word and
    // keeps its blank.
    std::string text = TakeOption(&w, "text");
    uint32_t count = 1;
    uint32_t handle = 0, type = 0;
    std::vector<uint8_t> data;
    if (!TakeCount(&w, &count) || w.size() != 4 || !ParseUint32(w[1], &handle) ||
        !ParseUint32(w[2], &type))
        return Error("trap <handle> <type> <hex> [text=<text>] [to=<receiver>] [count=<n>]");
    if (!FromHex(w[3], &data)) return Error("not hex: " + w[3]);
    for (uint32_t i = 0; i < count; ++i) {
        std::string problem = m_sim.PushTrap(handle, type, text, data, to);
        if (!problem.empty()) return Error(problem);
    }
    return kOk;
}

std::string ControlCommands::Raise(const std::vector<std::string>& w) {
    // Stays 0 when no type is given, which selects all configured types.
    uint32_t type = 0;
    if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !ParseUint32(w[2], &type)))
        return Error("raise <printer> [<type>]");
    // Checked here because RaiseConfiguredTraps returns 0 both for an unknown printer and for one
    // without registered handles; the two need different replies.
    if (m_sim.FindPrinter(w[1]) == nullptr) return Error("no printer " + w[1]);
    int sent = m_sim.RaiseConfiguredTraps(w[1], type);
    return sent > 0 ? kOk : Error("no handle is registered for the printer's traps");
}

std::string ControlCommands::Status(const std::vector<std::string>& w) {
    uint32_t chan = 0;
    std::vector<uint8_t> status;
    if (w.size() != 4 || !ParseUint32(w[2], &chan)) return Error("status <printer> <chan> <hex>");
    if (!FromHex(w[3], &status)) return Error("not hex: " + w[3]);
    VirtualBackend* printer = m_sim.FindPrinter(w[1]);
    if (printer == nullptr) return Error("no printer " + w[1]);
    if (!printer->SetStatus(chan, status)) return Error("the printer has no channel " + w[2]);
    return kOk;
}

std::string ControlCommands::SendMode(const std::vector<std::string>& w) {
    SendBehaviour behaviour;
    std::vector<uint8_t> reply;
    if (w.size() != 3 || !ParseSendBehaviour(w[2], &behaviour, &reply))
        return Error("sendmode <printer> echo|none|reply:<hex>|reply-text:<text>");
    VirtualBackend* printer = m_sim.FindPrinter(w[1]);
    if (printer == nullptr) return Error("no printer " + w[1]);
    printer->SetSendBehaviour(behaviour, reply);
    return kOk;
}

std::string ControlCommands::Fault(const std::vector<std::string>& w) {
    // The words sit one place further on here than in the plain "mailbox" command, hence index 2
    // instead of 1.
    if (w.size() >= 2 && w[1] == "mailbox") return Mailbox(w, 2);
    std::string error;
    // begin() + 1 is valid because Execute has rejected an empty list; a bare "fault" hands the
    // plan an empty list.
    if (!m_sim.Faults().Add(std::vector<std::string>(w.begin() + 1, w.end()), &error))
        return Error(error);
    return kOk;
}

// `first` is the index of stop or resume, optionally followed by one receiver. With first = 2,
// "fault mailbox stop A" has four words and the receiver is w[3].
std::string ControlCommands::Mailbox(const std::vector<std::string>& w, size_t first) {
    if (w.size() < first + 1 || w.size() > first + 2 ||
        (w[first] != "stop" && w[first] != "resume"))
        return Error("mailbox stop|resume [<receiver>]");
    std::string receiver = w.size() == first + 2 ? w[first + 1] : std::string();
    std::string problem = m_sim.SetMailboxStopped(receiver, w[first] == "stop");
    return problem.empty() ? kOk : Error(problem);
}

std::string ControlCommands::Requests(const std::vector<std::string>& w) {
    if (w.size() == 2 && w[1] == "clear") {
        m_sim.Log().Clear();
        return kOk;
    }
    if (w.size() != 1) return Error("requests [clear]");
    std::string out;
    // Eight hex digits and the terminator fit; type 26 is written as 0000001A.
    char type[16];
    for (const auto& p : m_sim.Log().Snapshot()) {
        std::snprintf(type, sizeof(type), "%08lX", static_cast<unsigned long>(p.type));
        out += std::to_string(p.index) + "\t" + p.receiver + "\t" + std::to_string(p.kind) + "\t" +
               type + "\t" + std::to_string(p.id) + "\t" + p.from + "\t" + ToHex(p.bytes) + "\n";
    }
    return out;
}

std::string ControlCommands::Count(const std::vector<std::string>& w) {
    uint32_t type = 0;
    if (w.size() != 2 || !ParseMessageType(w[1], &type)) return Error("count <type|*>");
    return std::to_string(m_sim.Log().Count(type));
}

std::string ControlCommands::Wait(const std::vector<std::string>& w) {
    uint32_t type = 0, count = 0, ms = 0;
    if (w.size() != 4 || !ParseMessageType(w[1], &type) || !ParseUint32(w[2], &count) ||
        !ParseUint32(w[3], &ms))
        return Error("wait <type|*> <count> <ms>");
    // The wait holds up the control thread, so no other command is served for up to ms
    // milliseconds. Running out of time gives a plain "timeout", without the "error: " prefix.
    return m_sim.Log().WaitForCount(type, static_cast<int>(count), ms) ? kOk : "timeout";
}

std::string ControlCommands::Send(const std::vector<std::string>& words) {
    std::vector<std::string> w = words;
    std::string from = TakeOption(&w, "from");
    // Applies to a missing from= and to an empty one. SendRaw still checks that the name is one of
    // the simulator's receivers.
    if (from.empty()) from = "CoreService";
    uint32_t kind = 0, id = 0;
    std::vector<uint8_t> bytes;
    if (w.size() != 5 || !ParseUint32(w[2], &kind) || !ParseUint32(w[3], &id))
        return Error("send <to> <kind> <id> <hex> [from=<receiver>]");
    if (!FromHex(w[4], &bytes)) return Error("not hex: " + w[4]);
    std::string problem = m_sim.SendRaw(from, w[1], kind, id, bytes);
    return problem.empty() ? kOk : Error(problem);
}

std::string ControlCommands::Handles() {
    std::string out;
    for (const auto& r : m_sim.Core().Clients().AllChannels()) {
        // A "-" stands for a missing printer or an empty trap list, so each line keeps four
        // columns; traps 3 and 5 are written as "3,5".
        out += std::to_string(r.handle) + "\t" + r.client + "\t" +
               (r.printer ? r.printer->names.name : std::string("-")) + "\t";
        std::string types;
        for (const auto& t : r.traps)
            types += (types.empty() ? "" : ",") + std::to_string(t.trapType);
        out += (types.empty() ? "-" : types) + "\n";
    }
    return out;
}

std::string ControlCommands::Clients() {
    std::string out;
    for (const auto& c : m_sim.Core().Clients().Clients()) {
        // The "released" column appears only for released clients, so the number of columns
        // varies.
        out += c.receiver + "\tpid=" + std::to_string(c.processId) + "\tclient=" + c.clientName +
               "\tfirst-start=" + (c.firstStart ? "1" : "0") + (c.released ? "\treleased" : "") +
               "\n";
    }
    return out;
}

}  // namespace zirovu::sim
