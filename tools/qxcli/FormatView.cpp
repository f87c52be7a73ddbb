#include "FormatView.h"

#include <cstdio>

#include "Output.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "core/formats/TrapPortBlocks.h"
#include "zIROVUFormats.h"

namespace qxcli {
namespace {

using namespace zirovu::formats;

// Builds "<indent><label padded to the column><value>\n" lines.
class Lines {
  public:
    explicit Lines(const std::string& indent) : m_indent(indent) {}
    void Add(const std::string& label, const std::string& value) {
        std::string line = m_indent + label + ":";
        // Pads only short labels, since resize would otherwise cut a long one. The indent is added
        // to both sides, so values line up at any indent.
        if (line.size() < m_indent.size() + kColumn) line.resize(m_indent.size() + kColumn, ' ');
        m_text += line + value + "\n";
    }
    // For lines without a label, such as the supply rows; the indent still applies.
    void Raw(const std::string& line) { m_text += m_indent + line + "\n"; }
    std::string Text() const { return m_text; }

  private:
    // Width of label, colon and padding together. The longest label in use, "poll interval:", has
    // 14 characters, which leaves one space before its value; a longer label would touch it.
    static constexpr size_t kColumn = 15;
    std::string m_indent;
    std::string m_text;
};

// The length is passed along with the data, so a zero byte inside the string does not end it
// before Printable sees it.
std::string Quoted(const std::string& s) {
    return "\"" + Printable(reinterpret_cast<const uint8_t*>(s.data()), s.size()) + "\"";
}

// Pads to eight digits, so 0x18 is shown as 0x00000018. That is ten characters plus the
// terminator, within the 16 of the buffer.
std::string Hex32(uint32_t v) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "0x%08x", static_cast<unsigned int>(v));
    return cell;
}

// "media-jam,door-open (0x00000018)", "none" for 0.
std::string Reasons(uint32_t reasons) {
    // The mask is printed beside the names so that its exact bits can be read whatever ReasonNames
    // returns.
    if (reasons == 0) return "none";
    return ReasonNames(reasons) + " (" + Hex32(reasons) + ")";
}

// Keeps the number visible when the name is only a placeholder: job state 12 reads "job-state?
// (12)".
std::string Numbered(const char* name, uint32_t value) {
    return std::string(name) + " (" + std::to_string(value) + ")";
}

// Callers print this name without the number, so different unknown severities look the same in the
// output.
const char* SeverityName(uint32_t severity) {
    switch (severity) {
        case QXSEVERITY_NONE:
            return "none";
        case QXSEVERITY_REPORT:
            return "report";
        case QXSEVERITY_WARNING:
            return "warning";
        case QXSEVERITY_ERROR:
            return "error";
        default:
            return "severity?";
    }
}

const char* SourceName(uint32_t source) {
    switch (source) {
        case 0:
            return "-";
        case QXSOURCE_VIRTUAL:
            return "virtual";
        case QXSOURCE_IPP:
            return "ipp";
        case QXSOURCE_SNMP:
            return "snmp";
        case QXSOURCE_PJL:
            return "pjl";
        case QXSOURCE_LPD:
            return "lpd";
        default:
            return "source?";
    }
}

const char* SupplyKindName(uint8_t kind) {
    switch (kind) {
        case QXSUPPLY_OTHER:
            return "other";
        case QXSUPPLY_TONER:
            return "toner";
        case QXSUPPLY_INK:
            return "ink";
        case QXSUPPLY_DRUM:
            return "drum";
        case QXSUPPLY_WASTE:
            return "waste";
        case QXSUPPLY_FUSER:
            return "fuser";
        default:
            return "kind?";
    }
}

const char* ColorName(uint8_t color) {
    static const char* const kNames[] = {"-", "black", "cyan", "magenta", "yellow", "other"};
    // The array is indexed by the color value, so its order matters. The bound follows the array's
    // size: with six names, 5 gives "other" and 6 gives "color?". The type is unsigned, so no
    // lower check is needed.
    return color < sizeof kNames / sizeof kNames[0] ? kNames[color] : "color?";
}

// The two special values are tested first so that neither reaches the range check or gets a
// percent sign. After them 100 gives "100%" and 101 gives "level? (101)".
std::string Level(int16_t level) {
    if (level == QXLEVEL_UNKNOWN) return "unknown";
    if (level == QXLEVEL_SOME_LEFT) return "some left";
    if (level < 0 || level > 100) return "level? (" + std::to_string(level) + ")";
    return std::to_string(level) + "%";
}

std::string SupplyLine(const Supply& s) {
    char line[160];
    const std::string name =
        Printable(reinterpret_cast<const uint8_t*>(s.name.data()), s.name.size());
    // The widths are minimums, so a name over 28 characters pushes the later columns right instead
    // of being cut. snprintf limits the whole row to 159 characters.
    std::snprintf(line, sizeof line, "%-28s %-6s %-8s %s", name.c_str(), SupplyKindName(s.kind),
                  ColorName(s.color), Level(s.level).c_str());
    std::string text(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The numbers 3 to 9 and their names match the job-state values of IPP.
const char* JobStateName(uint32_t state) {
    switch (state) {
        case 3:
            return "pending";
        case 4:
            return "pending-held";
        case 5:
            return "processing";
        case 6:
            return "processing-stopped";
        case 7:
            return "canceled";
        case 8:
            return "aborted";
        case 9:
            return "completed";
        default:
            return "job-state?";
    }
}

const char* JobEventName(uint32_t event) {
    switch (event) {
        case QXJOB_EVENT_CREATED:
            return "created";
        case QXJOB_EVENT_STATE_CHANGED:
            return "state-changed";
        case QXJOB_EVENT_COMPLETED:
            return "completed";
        case QXJOB_EVENT_PROGRESS:
            return "progress";
        default:
            return "event?";
    }
}

}  // namespace

bool FormatStatusBlock(const uint8_t* data, size_t count, const std::string& indent,
                       std::string* text) {
    PrinterStatus s;
    // Decoding comes before any formatting, so a block that does not fit leaves the output alone.
    if (!DecodeStatus(data, count, &s)) return false;
    Lines lines(indent);
    lines.Add("state", Numbered(StateName(s.state), s.state));
    lines.Add("reasons", Reasons(s.reasons));
    lines.Add("severity", SeverityName(s.severity));
    lines.Add("source", SourceName(s.source));
    lines.Add("message", Quoted(s.message));
    std::string keywords;
    // Joins the keywords with commas; the separator is skipped while the result is still empty, so
    // none leads the list.
    for (const std::string& k : s.reasonKeywords) {
        keywords += (keywords.empty() ? "" : ",") +
                    Printable(reinterpret_cast<const uint8_t*>(k.data()), k.size());
    }
    lines.Add("keywords", keywords.empty() ? "-" : keywords);
    // The count is printed even when it is 0; the supply rows then follow, two spaces deeper than
    // the labels.
    lines.Add("supplies", std::to_string(s.supplies.size()));
    for (const Supply& supply : s.supplies) lines.Raw("  " + SupplyLine(supply));
    *text = lines.Text();
    return true;
}

// The caller's trap type alone selects the decoder; the bytes are not examined to guess it. Each
// branch decodes into its own structure and returns early on failure, so the shared assignment at
// the end runs only with complete lines.
bool FormatTrapData(int trapType, const uint8_t* data, size_t count, const std::string& indent,
                    std::string* text) {
    Lines lines(indent);
    if (trapType == static_cast<int>(kTrapStateChange)) {
        StateTrap t;
        if (!DecodeStateTrap(data, count, &t)) return false;
        // Shows the transition with the earlier state on the left of the arrow, each side with its
        // number.
        lines.Add("state", Numbered(StateName(t.previousState), t.previousState) + " -> " +
                               Numbered(StateName(t.state), t.state));
        lines.Add("reasons", Reasons(t.reasons));
        lines.Add("added", Reasons(t.added));
        lines.Add("text", Quoted(t.text));
    } else if (trapType == static_cast<int>(kTrapAlert)) {
        AlertTrap t;
        if (!DecodeAlertTrap(data, count, &t)) return false;
        lines.Add("source", SourceName(t.source));
        lines.Add("severity", SeverityName(t.severity));
        lines.Add("reasons", Reasons(t.reasons));
        lines.Add("code", std::to_string(t.code));
        lines.Add("index", std::to_string(t.index));
        lines.Add("text", Quoted(t.text));
    } else if (trapType == static_cast<int>(kTrapJob)) {
        JobTrap t;
        if (!DecodeJobTrap(data, count, &t)) return false;
        lines.Add("job", std::to_string(t.jobId));
        lines.Add("job state", Numbered(JobStateName(t.jobState), t.jobState));
        lines.Add("event", JobEventName(t.event));
        lines.Add("impressions", std::to_string(t.impressions));
        lines.Add("text", Quoted(t.text));
    } else {
        // A trap type without a decoder gives the same result as undecodable data, so callers need
        // just one fallback.
        return false;
    }
    *text = lines.Text();
    return true;
}

// Handles one record per call, so a caller with several has to pass each one separately.
bool FormatTrapPortRecord(const uint8_t* data, size_t count, const std::string& indent,
                          std::string* text) {
    TrapPortRecord r;
    if (!DecodeTrapPortRecord(data, count, &r)) return false;
    Lines lines(indent);
    lines.Add("trap type", std::to_string(r.trapType));
    lines.Add("state", Numbered(TrapPortStateName(r.state), r.state));
    // A zero interval shows as "-" with no unit; 5000 would read "5000 ms".
    lines.Add("poll interval", r.pollInterval == 0 ? "-" : std::to_string(r.pollInterval) + " ms");
    lines.Add("traps sent", std::to_string(r.trapsSent));
    lines.Add("source", SourceName(r.source));
    lines.Add("label", Quoted(r.label));
    lines.Add("address", Quoted(r.address));
    *text = lines.Text();
    return true;
}

namespace {

std::string Text(const std::string& s) {
    return Printable(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

nlohmann::json ReasonList(uint32_t reasons) {
    nlohmann::json names = nlohmann::json::array();
    const std::string joined = ReasonNames(reasons);
    size_t begin = 0;
    while (begin < joined.size()) {
        size_t end = joined.find(',', begin);
        if (end == std::string::npos) end = joined.size();
        names.push_back(joined.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

}  // namespace

bool StatusBlockJson(const uint8_t* data, size_t count, nlohmann::json* out) {
    PrinterStatus s;
    if (!DecodeStatus(data, count, &s)) return false;
    nlohmann::json j = {{"state", s.state},          {"stateName", StateName(s.state)},
                        {"reasons", s.reasons},      {"reasonNames", ReasonList(s.reasons)},
                        {"severity", s.severity},    {"severityName", SeverityName(s.severity)},
                        {"source", s.source},        {"sourceName", SourceName(s.source)},
                        {"message", Text(s.message)}};
    nlohmann::json keywords = nlohmann::json::array();
    for (const std::string& k : s.reasonKeywords) keywords.push_back(Text(k));
    j["keywords"] = keywords;
    nlohmann::json supplies = nlohmann::json::array();
    for (const Supply& supply : s.supplies) {
        supplies.push_back({{"name", Text(supply.name)},
                            {"kind", supply.kind},
                            {"kindName", SupplyKindName(supply.kind)},
                            {"color", supply.color},
                            {"colorName", ColorName(supply.color)},
                            {"level", supply.level}});
    }
    j["supplies"] = supplies;
    *out = std::move(j);
    return true;
}

bool TrapDataJson(int trapType, const uint8_t* data, size_t count, nlohmann::json* out) {
    if (trapType == static_cast<int>(kTrapStateChange)) {
        StateTrap t;
        if (!DecodeStateTrap(data, count, &t)) return false;
        *out = {{"previousState", t.previousState},
                {"previousStateName", StateName(t.previousState)},
                {"state", t.state},
                {"stateName", StateName(t.state)},
                {"reasons", t.reasons},
                {"reasonNames", ReasonList(t.reasons)},
                {"added", t.added},
                {"addedNames", ReasonList(t.added)},
                {"text", Text(t.text)}};
    } else if (trapType == static_cast<int>(kTrapAlert)) {
        AlertTrap t;
        if (!DecodeAlertTrap(data, count, &t)) return false;
        *out = {{"source", t.source},     {"sourceName", SourceName(t.source)},
                {"severity", t.severity}, {"severityName", SeverityName(t.severity)},
                {"reasons", t.reasons},   {"reasonNames", ReasonList(t.reasons)},
                {"code", t.code},         {"index", t.index},
                {"text", Text(t.text)}};
    } else if (trapType == static_cast<int>(kTrapJob)) {
        JobTrap t;
        if (!DecodeJobTrap(data, count, &t)) return false;
        *out = {{"job", t.jobId},
                {"jobState", t.jobState},
                {"jobStateName", JobStateName(t.jobState)},
                {"event", t.event},
                {"eventName", JobEventName(t.event)},
                {"impressions", t.impressions},
                {"text", Text(t.text)}};
    } else {
        return false;
    }
    return true;
}

bool TrapPortRecordJson(const uint8_t* data, size_t count, nlohmann::json* out) {
    TrapPortRecord r;
    if (!DecodeTrapPortRecord(data, count, &r)) return false;
    *out = {{"trapType", r.trapType},
            {"state", r.state},
            {"stateName", TrapPortStateName(r.state)},
            {"pollInterval", r.pollInterval},
            {"trapsSent", r.trapsSent},
            {"source", r.source},
            {"sourceName", SourceName(r.source)},
            {"label", Text(r.label)},
            {"address", Text(r.address)}};
    return true;
}

}  // namespace qxcli
