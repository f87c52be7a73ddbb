/*
 * Converts printer answers into the program's own status, supply and job records. DeviceIdFrom and
 * ReadPrinter both read the printer group of an attributes answer, and ReadNotifications goes
 * through the event groups of a notifications answer. The small helpers map IPP keywords and
 * numbers to the QX constants, with a fallback for what they don't recognise. Missing attributes
 * are no error: the field concerned keeps its default or gets an "unknown" value.
 */
#include "core/backends/ipp/IppStatusReader.h"

#include <algorithm>

#include "include/zIROVUFormats.h"

namespace zirovu::ipp {
namespace {

// ':' and ';' separate the fields of a device ID; a value keeps neither.
std::string DeviceIdField(std::string s) {
    std::replace(s.begin(), s.end(), ':', ' ');
    std::replace(s.begin(), s.end(), ';', ' ');
    return s;
}

// Strips spaces only, not tabs; a string of nothing but spaces becomes empty. For "  ab " b is 2
// and the last index 3, so 2 characters remain.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

uint8_t SupplyKind(const std::string& type) {
    // Tested first and anywhere in the word, so a type that names both waste and toner counts as
    // waste.
    if (type.find("waste") != std::string::npos) return QXSUPPLY_WASTE;
    // Prefix match, so "toner-cartridge" is toner as well; the same goes for ink and fuser.
    if (type.compare(0, 5, "toner") == 0) return QXSUPPLY_TONER;
    if (type.compare(0, 3, "ink") == 0) return QXSUPPLY_INK;
    if (type == "opc" || type == "developer") return QXSUPPLY_DRUM;
    if (type.compare(0, 5, "fuser") == 0) return QXSUPPLY_FUSER;
    return QXSUPPLY_OTHER;
}

// marker-colors are "#RRGGBB" names, several for a multi-colour supply.
uint8_t SupplyColor(std::string color) {
    // Upper-cases ASCII letters without regard to the locale, so "#00ffff" and "None" match the
    // constants below.
    std::transform(color.begin(), color.end(), color.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    if (color.empty() || color == "NONE") return 0;
    if (color == "#000000") return 1;
    if (color == "#00FFFF") return 2;
    if (color == "#FF00FF") return 3;
    if (color == "#FFFF00") return 4;
    // The comparisons cover the whole string, so a list such as "#00FFFF#FF00FF" ends up here
    // together with other single colours.
    return 5;
}

// marker-levels: percent, -3 "some remains", other negatives unknown.
int16_t SupplyLevel(int32_t level) {
    // Has to come before the general test for negatives, which would turn -3 into unknown.
    if (level == -3) return QXLEVEL_SOME_LEFT;
    if (level < 0) return QXLEVEL_UNKNOWN;
    // Capping at 100 also makes the value fit into 16 bits.
    return static_cast<int16_t>(level > 100 ? 100 : level);
}

const Attribute* Printer(const Message& m, const char* name) {
    return m.Find(kPrinterGroup, name);
}

uint32_t JobEvent(const std::string& event) {
    if (event == "job-created") return QXJOB_EVENT_CREATED;
    if (event == "job-completed") return QXJOB_EVENT_COMPLETED;
    if (event == "job-progress") return QXJOB_EVENT_PROGRESS;
    // Also takes "job-state-changed" and other job events without a case of their own.
    return QXJOB_EVENT_STATE_CHANGED;
}

}  // namespace

std::string DeviceIdFrom(const Message& response) {
    if (const Attribute* id = Printer(response, "printer-device-id")) {
        const std::string text = id->Text();
        // Trimming only decides whether the ID is blank; the text is returned as the printer sent
        // it.
        if (!Trim(text).empty()) return text;
    }
    const Attribute* mm = Printer(response, "printer-make-and-model");
    // Separators are replaced before trimming, so a ';' at the end leaves no trailing space and a
    // space found below always has a model behind it.
    const std::string makeAndModel = mm == nullptr ? "" : Trim(DeviceIdField(mm->Text()));
    if (makeAndModel.empty()) return "";
    const size_t space = makeAndModel.find(' ');
    const std::string make = makeAndModel.substr(0, space);
    const std::string model =
        space == std::string::npos ? makeAndModel : Trim(makeAndModel.substr(space + 1));
    // "Foo Laser 5" gives "MFG:Foo;MDL:Laser 5;". A single word serves as both make and model.
    return "MFG:" + make + ";MDL:" + model + ";";
}

PrinterReading ReadPrinter(const Message& response) {
    PrinterReading r;
    formats::PrinterStatus& s = r.status;
    s.source = QXSOURCE_IPP;
    if (const Attribute* state = Printer(response, "printer-state")) {
        const int32_t v = state->Integer(0);
        // Only these three values are taken over; any other number, or a value that is no number,
        // becomes unknown.
        s.state = (v == QXSTATE_IDLE || v == QXSTATE_PROCESSING || v == QXSTATE_STOPPED)
                      ? static_cast<uint32_t>(v)
                      : QXSTATE_UNKNOWN;
    }
    if (const Attribute* reasons = Printer(response, "printer-state-reasons")) {
        for (const std::string& k : reasons->Texts()) {
            // "none" is the keyword for no reason at all and must not show up as one.
            if (k.empty() || k == "none") continue;
            s.reasonKeywords.push_back(k);
            s.reasons |= formats::ReasonBitsForKeyword(k);
            // The bits of all reasons add up, whereas the severity is that of the worst one.
            s.severity = std::max(s.severity, formats::SeverityForKeyword(k));
        }
    }
    if (const Attribute* message = Printer(response, "printer-state-message")) {
        s.message = message->Text();
    }
    const Attribute* names = Printer(response, "marker-names");
    // The names decide how many supplies there are, so without them the other marker lists are not
    // read.
    if (names == nullptr) return r;
    const std::vector<std::string> nameList = names->Texts();
    auto integers = [&](const char* n) {
        const Attribute* a = Printer(response, n);
        return a == nullptr ? std::vector<int32_t>() : a->Integers();
    };
    auto texts = [&](const char* n) {
        const Attribute* a = Printer(response, n);
        return a == nullptr ? std::vector<std::string>() : a->Texts();
    };
    const std::vector<int32_t> levels = integers("marker-levels");
    const std::vector<int32_t> lows = integers("marker-low-levels");
    const std::vector<std::string> types = texts("marker-types");
    const std::vector<std::string> colors = texts("marker-colors");
    // The marker attributes are parallel lists: entry i of each describes supply i. A list that is
    // too short yields the fallback for the missing entries.
    for (size_t i = 0; i < nameList.size() && i < formats::kMaxSupplies; ++i) {
        formats::Supply supply;
        supply.name = nameList[i];
        supply.level = i < levels.size() ? SupplyLevel(levels[i]) : QXLEVEL_UNKNOWN;
        supply.kind = i < types.size() ? SupplyKind(types[i]) : QXSUPPLY_OTHER;
        supply.color = i < colors.size() ? SupplyColor(colors[i]) : 0;
        s.supplies.push_back(supply);
        // Pushed once per supply, so lowLevels and supplies share their indexes. A threshold
        // outside 0 to 100 is replaced by the default.
        r.lowLevels.push_back(i < lows.size() && lows[i] >= 0 && lows[i] <= 100
                                  ? static_cast<int16_t>(lows[i])
                                  : kDefaultLowLevel);
    }
    return r;
}

NotificationBatch ReadNotifications(const Message& response, int32_t subscriptionId) {
    NotificationBatch batch;
    if (const Attribute* interval = response.Find(kOperationGroup, "notify-get-interval")) {
        // A negative interval is raised to 0.
        batch.getIntervalSeconds = std::max<int32_t>(0, interval->Integer(0));
    }
    for (const Group& g : response.groups) {
        if (g.tag != kEventNotificationGroup) continue;
        const Attribute* id = g.Find("notify-subscription-id");
        // Events of other subscriptions are skipped. A group without an id, or with one that is no
        // number, counts as belonging to this subscription.
        if (id != nullptr && id->Integer(subscriptionId) != subscriptionId) continue;
        if (const Attribute* seq = g.Find("notify-sequence-number")) {
            // Taking the maximum makes the order of the groups irrelevant. It happens before the
            // event name is examined, so events of unrecognised kinds advance the sequence too.
            batch.lastSequence = std::max(batch.lastSequence, seq->Integer(0));
        }
        const Attribute* event = g.Find("notify-subscribed-event");
        const std::string name = event == nullptr ? "" : event->Text();
        if (name.compare(0, 8, "printer-") == 0) {
            // Only a flag is set; the new printer state is not taken from the event.
            batch.printerChanged = true;
        } else if (name.compare(0, 4, "job-") == 0) {
            formats::JobTrap job;
            const Attribute* jobId = g.Find("notify-job-id");
            // The job id is accepted under either name, with notify-job-id preferred.
            if (jobId == nullptr) jobId = g.Find("job-id");
            job.jobId = jobId == nullptr ? 0 : static_cast<uint32_t>(jobId->Integer(0));
            const Attribute* state = g.Find("job-state");
            job.jobState = state == nullptr ? 0 : static_cast<uint32_t>(state->Integer(0));
            job.event = JobEvent(name);
            const Attribute* done = g.Find("job-impressions-completed");
            job.impressions = done == nullptr ? 0 : static_cast<uint32_t>(done->Integer(0));
            const Attribute* jobName = g.Find("job-name");
            const Attribute* text = g.Find("notify-text");
            job.text = jobName == nullptr ? "" : jobName->Text();
            if (text != nullptr && !text->Text().empty()) {
                // Name "report" and text "Job done" give "report: Job done"; without a name the
                // text stands alone.
                job.text += (job.text.empty() ? "" : ": ") + text->Text();
            }
            batch.jobEvents.push_back(std::move(job));
        }
    }
    return batch;
}

}  // namespace zirovu::ipp
