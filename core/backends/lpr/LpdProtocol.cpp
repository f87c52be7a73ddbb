/*
 * Writes the text a line printer daemon expects and reads the text it sends back. On the way out,
 * one JobInfo gives the data file name, the control file name and the control file that refers to
 * the data file, and small helpers build the command lines around them. On the way in,
 * ReadQueueState sorts the lines of a queue listing into flags, a job count and notes, and
 * StatusFromQueueState turns those into a printer status. All functions work on their arguments
 * alone.
 */
#include "core/backends/lpr/LpdProtocol.h"

#include <cctype>
#include <cstdio>

#include "include/zIROVUFormats.h"

namespace zirovu::lpr {

namespace {

// Both limits bound the status message, since StatusFromQueueState appends every note to it.
constexpr size_t kMaxNotes = 8;
constexpr size_t kMaxNoteLength = 200;

std::string Lower(const std::string& s) {
    std::string out = s;
    // The cast matters: tolower is undefined for the negative values a plain char can hold for
    // bytes above 0x7F.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool Contains(const std::string& lower, const char* what) {
    return lower.find(what) != std::string::npos;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string FirstWord(const std::string& s) {
    size_t e = 0;
    while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
    return s.substr(0, e);
}

// "active", or a rank: "1st", "2nd", "23rd", "4th" (BSD lpd) or a plain
// number (LPRng).
bool IsRank(const std::string& word) {
    if (word == "active") return true;
    size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
    // At least one digit and at most nine. "23rd" has two digits and the rest "rd", so it is a
    // rank; "768x" is not, because of its ending.
    if (digits == 0 || digits > 9) return false;
    const std::string rest = word.substr(digits);
    return rest.empty() || rest == "st" || rest == "nd" || rest == "rd" || rest == "th";
}

// Printable text of a note: control bytes become spaces, then cut.
std::string NoteText(const std::string& line) {
    std::string out;
    for (char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? ' ' : c;
        if (out.size() >= kMaxNoteLength) break;
    }
    return Trim(out);
}

void AddNote(QueueState* state, const std::string& line) {
    // Cleaned before the comparison, so lines that differ only in control bytes, outer blanks or
    // text beyond the cut count as one note.
    const std::string note = NoteText(line);
    if (note.empty() || state->notes.size() >= kMaxNotes) return;
    for (const std::string& n : state->notes)
        if (n == note) return;
    state->notes.push_back(note);
}

}  // namespace

// Replaces every byte outside visible ASCII, so "My report" becomes "My_report" and a two-byte
// UTF-8 letter becomes "__". A line break in particular would start a new line of the control
// file.
std::string FieldText(const std::string& text, size_t limit, const std::string& fallback) {
    std::string out;
    for (char c : text) {
        if (out.size() >= limit) break;
        const unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x21 || u > 0x7E) ? '_' : c;
    }
    return out.empty() ? fallback : out;
}

// Drops unsuitable characters where FieldText replaces them: "pc_01" becomes "pc01" in file names
// but stays "pc_01" on the control file's H line. No path separator can get through.
std::string HostForFileNames(const std::string& host) {
    std::string out;
    for (char c : host) {
        if (out.size() >= kMaxHostName) break;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') out += c;
    }
    return out.empty() ? "zirovu" : out;
}

static std::string FileName(const char* prefix, const JobInfo& job) {
    char number[8];
    // The number is padded to three digits, so 7 on host "pc01" gives "dfA007pc01" for the data
    // file.
    std::snprintf(number, sizeof number, "%03u", job.number % kJobNumbers);
    return std::string(prefix) + number + HostForFileNames(job.host);
}

// Differs from ControlFileName in the prefix alone; the shared number and host pair the two files
// of a job.
std::string DataFileName(const JobInfo& job) {
    return FileName("dfA", job);
}

std::string ControlFileName(const JobInfo& job) {
    return FileName("cfA", job);
}

std::string ControlFile(const JobInfo& job) {
    const std::string data = DataFileName(job);
    const std::string name = FieldText(job.jobName, kMaxJobName, "zIROVU");
    // The letter becomes the first byte of a control file line, so an unknown one would read as
    // some other instruction. 'l' prints the data with its control characters left in.
    const char format = IsPrintFormat(job.format) ? job.format : 'l';
    std::string cf;
    cf += "H" + FieldText(job.host, kMaxHostName, "zirovu") + "\n";
    cf += "P" + FieldText(job.user, kMaxUserName, "zirovu") + "\n";
    cf += "J" + name + "\n";
    cf += std::string(1, format) + data + "\n";
    // U tells the daemon to delete the data file once it is printed, and must name the same file
    // as the format line above.
    cf += "U" + data + "\n";
    cf += "N" + name + "\n";
    return cf;
}

// The command is a single raw byte, not a digit. The queue name is inserted unchanged, so it has
// to meet the rule in IsQueueName: a line break in it would end the command early.
std::string CommandLine(DaemonCommand command, const std::string& queue) {
    return std::string(1, static_cast<char>(command)) + queue + "\n";
}

// The count is written in decimal and, for a file, is its length in bytes: 1024 and "dfA007pc01"
// give the command byte followed by "1024 dfA007pc01" and a line feed.
std::string SubcommandLine(JobSubcommand subcommand, uint64_t count, const std::string& name) {
    return std::string(1, static_cast<char>(subcommand)) + std::to_string(count) + " " + name +
           "\n";
}

std::string AbortLine() {
    return std::string(1, static_cast<char>(JobSubcommand::kAbortJob)) + "\n";
}

// Case matters: capitals such as H, U and N introduce other control file lines.
bool IsPrintFormat(char format) {
    // c CIF, d DVI, f formatted text, g plot, l leave control characters,
    // n ditroff, o PostScript, p pr, r FORTRAN, t troff, v raster.
    switch (format) {
        case 'c':
        case 'd':
        case 'f':
        case 'g':
        case 'l':
        case 'n':
        case 'o':
        case 'p':
        case 'r':
        case 't':
        case 'v':
            return true;
        default:
            return false;
    }
}

bool IsQueueName(const std::string& queue) {
    if (queue.empty() || queue.size() > 255) return false;
    for (char c : queue) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Blanks separate operands in daemon commands and a line feed ends them. Bytes from 0x80
        // up are allowed.
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

QueueState ReadQueueState(const std::string& input) {
    QueueState state;
    const std::string text = input.substr(0, kMaxQueueStateText);
    std::string firstLine;
    bool known = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its line feed, for instance where the text was cut; at then
        // passes the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        if (firstLine.empty()) firstLine = line;
        const std::string lower = Lower(line);
        bool note = false;
        // The tests are independent, so one line can set several flags. "Warning: lp is down:
        // printing disabled" sets printingDisabled and leaves the note "lp is down: printing
        // disabled".
        if (Contains(lower, "unknown printer") || Contains(lower, "no such queue") ||
            Contains(lower, "unknown queue") || Contains(lower, "queue does not exist")) {
            state.unknownQueue = note = true;
        }
        if (Contains(lower, "printing disabled") || Contains(lower, "printing is disabled") ||
            Contains(lower, " is down")) {
            state.printingDisabled = note = true;
        }
        if (Contains(lower, "queue is turned off") || Contains(lower, "queuing disabled") ||
            Contains(lower, "queuing is disabled") || Contains(lower, "spooling disabled")) {
            state.queuingDisabled = note = true;
        }
        if (Contains(lower, "no daemon present")) state.noDaemon = note = true;
        if (lower.compare(0, 8, "warning:") == 0 || lower.compare(0, 7, "status:") == 0)
            note = true;
        if (note) {
            known = true;
            AddNote(&state, line.compare(0, 9, "Warning: ") == 0 ? line.substr(9) : line);
            // A note line is not looked at as a job, whatever its first word.
            continue;
        }
        if (lower == "no entries" || lower.compare(0, 5, "rank ") == 0) {
            known = true;
            continue;
        }
        // A job: "1st  user  123  file  768 bytes" (short form), or
        // "user: 1st   [job 123host]" (long form).
        std::string rank = FirstWord(line);
        // In "user: 1st   [job 123host]" the colon is at 4, so the rank is the first word from 6
        // on, "1st". Without "[job " the line's own first word is used.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find("[job ") != std::string::npos)
            rank = FirstWord(Trim(line.substr(colon + 2)));
        // The indent is tested on raw because line is already trimmed: the long form lists a job's
        // files on indented lines, which must not count as further jobs. A bare rank with nothing
        // after it is no job either.
        if (IsRank(rank) && (line.size() > rank.size() || colon != std::string::npos) &&
            raw[0] != '\t' && raw[0] != ' ') {
            known = true;
            ++state.jobs;
            if (rank == "active") state.active = true;
        }
    }
    // Nothing was recognised, so the daemon's first line is kept as a note and its wording still
    // reaches the status message.
    if (!known && !firstLine.empty()) AddNote(&state, firstLine);
    return state;
}

formats::PrinterStatus StatusFromQueueState(const QueueState& q, const std::string& queue) {
    formats::PrinterStatus s;
    s.source = QXSOURCE_LPD;
    std::string message;
    // An unknown queue outweighs everything else. Otherwise disabled printing comes before waiting
    // jobs, so a stopped queue with 3 jobs reports stopped, not processing.
    if (q.unknownQueue) {
        s.state = QXSTATE_STOPPED;
        s.reasons = QXREASON_OTHER;
        s.severity = QXSEVERITY_ERROR;
        s.reasonKeywords.push_back("other-error");
        message = "queue \"" + queue + "\" unknown to the daemon";
    } else {
        if (q.printingDisabled) {
            s.state = QXSTATE_STOPPED;
            s.reasons |= QXREASON_PAUSED;
            s.severity = QXSEVERITY_WARNING;
            s.reasonKeywords.push_back("paused");
        } else if (q.active || q.jobs > 0) {
            s.state = QXSTATE_PROCESSING;
        } else {
            s.state = QXSTATE_IDLE;
        }
        // Added on top of the state chosen above, which stays as it is: a queue that takes no new
        // jobs can still print those it holds.
        if (q.queuingDisabled) {
            s.reasons |= QXREASON_OTHER;
            s.severity = QXSEVERITY_WARNING;
            s.reasonKeywords.push_back("other-warning");
        }
        message = q.jobs == 0   ? "no entries"
                  : q.jobs == 1 ? "1 job"
                                : std::to_string(q.jobs) + " jobs";
    }
    // Two jobs and the note "lp is down" give "2 jobs; lp is down".
    for (const std::string& note : q.notes) message += "; " + note;
    s.message = message;
    return s;
}

}  // namespace zirovu::lpr
