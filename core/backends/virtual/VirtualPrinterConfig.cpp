/*
 * Turns the JSON object of a virtual printer into a VirtualPrinterConfig. ReadVirtualPrinter reads
 * the simple members itself and passes each array to a helper, which checks the entries one at a
 * time and appends them. All of them report into one shared error string, and the loops stop as
 * soon as it is filled. An entry that fails may still have been appended, so the config may be
 * used only when the error is empty.
 */
#include "core/backends/virtual/VirtualPrinterConfig.h"

#include <set>

namespace zirovu::core {

namespace {

// The error text in ReadTrapPorts spells this number out and has to change with it.
constexpr size_t kTrapPortRecordSize = 97;

// The error passed in must be the string `r` reports to, as the loop condition relies on it to
// stop after a bad entry. A missing array is no error and leaves the channel list empty.
void ReadChannels(JsonReader& r, VirtualPrinterConfig* p, std::string* error) {
    const json* channels = r.Array("channels");
    if (channels == nullptr) return;
    std::set<uint32_t> seen;
    for (size_t i = 0; i < channels->size() && error->empty(); ++i) {
        const json& c = (*channels)[i];
        std::string path = Indexed(r.Path(), "channels", i);
        if (!c.is_object()) {
            *error = path + " must be an object";
            return;
        }
        JsonReader cr(c, path, error);
        ChannelConfig channel;
        if (!cr.Has("chan")) cr.Fail("chan", "is missing");
        channel.chan = static_cast<uint32_t>(cr.Integer("chan", 0, 0, UINT32_MAX));
        channel.mode = static_cast<uint16_t>(cr.Integer("mode", 0, 0, 0xFFFF));
        channel.status = cr.Bytes("status", "statusText");
        // insert().second is false when the number is already in the set, as for the second of two
        // entries with "chan": 2. Channel numbers must be unique because they are the only key by
        // which GetStatus and SetStatus find a channel.
        if (cr.Ok() && !seen.insert(channel.chan).second) cr.Fail("chan", "is repeated");
        p->channels.push_back(channel);
    }
}

void ReadReplies(JsonReader& r, VirtualPrinterConfig* p, std::string* error) {
    const json* replies = r.Array("replies");
    if (replies == nullptr) return;
    for (size_t i = 0; i < replies->size() && error->empty(); ++i) {
        const json& rule = (*replies)[i];
        std::string path = Indexed(r.Path(), "replies", i);
        if (!rule.is_object()) {
            *error = path + " must be an object";
            return;
        }
        JsonReader rr(rule, path, error);
        ReplyRule reply;
        reply.when = rr.Bytes("whenHex", "whenText");
        reply.reply = rr.Bytes("replyHex", "replyText");
        // An empty prefix would match whatever is sent and so hide the later rules and "send".
        if (rr.Ok() && reply.when.empty()) rr.Fail("whenText", "must not be empty");
        p->replies.push_back(reply);
    }
}

void ReadTrapPorts(JsonReader& r, VirtualPrinterConfig* p, std::string* error) {
    const json* records = r.Array("trapPorts");
    if (records == nullptr) return;
    // Set before the loop so that an empty array still counts as given, which FixedTrapPortRecords
    // reports as true with no records.
    p->hasTrapPorts = true;
    for (size_t i = 0; i < records->size() && error->empty(); ++i) {
        const json& rec = (*records)[i];
        std::string path = Indexed(r.Path(), "trapPorts", i);
        std::vector<uint8_t> bytes;
        if (rec.is_string()) {
            if (!FromHex(rec.get<std::string>(), &bytes)) *error = path + " is not hex";
        } else if (rec.is_object()) {
            JsonReader rr(rec, path, error);
            std::string text = rr.String("text", true);
            bytes.assign(text.begin(), text.end());
        } else {
            *error = path + " must be a hex string or {\"text\": ...}";
        }
        // Has to precede the resize, which would silently cut a longer record. A text of "PORT161"
        // has 7 bytes and gains 90 zeros.
        if (error->empty() && bytes.size() > kTrapPortRecordSize)
            *error = path + " is longer than 97 bytes";
        bytes.resize(kTrapPortRecordSize, 0);
        p->trapPorts.push_back(bytes);
    }
}

void ReadTraps(JsonReader& r, VirtualPrinterConfig* p, std::string* error) {
    const json* traps = r.Array("traps");
    if (traps == nullptr) return;
    for (size_t i = 0; i < traps->size() && error->empty(); ++i) {
        const json& t = (*traps)[i];
        std::string path = Indexed(r.Path(), "traps", i);
        if (!t.is_object()) {
            *error = path + " must be an object";
            return;
        }
        JsonReader tr(t, path, error);
        TrapConfig trap;
        if (!tr.Has("type")) tr.Fail("type", "is missing");
        trap.type = static_cast<uint32_t>(tr.Integer("type", 0, 0, UINT32_MAX));
        trap.data = tr.Bytes("dataHex", "dataText");
        trap.text = tr.String("text", false);
        trap.everyMs = static_cast<uint32_t>(tr.Integer("everyMs", 0, 0, 3600000));
        // The periodic trap queues itself again after each firing on the timer thread all virtual
        // printers share, so intervals of 1 to 9 ms are refused. 0 stays valid and means no
        // periodic raising.
        if (tr.Ok() && trap.everyMs > 0 && trap.everyMs < 10)
            tr.Fail("everyMs", "must be 0 or at least 10");
        p->traps.push_back(trap);
    }
}

}  // namespace

// *reply is cleared even when the text is rejected, while *behaviour changes only on success.
// "reply:4142" and "reply-text:AB" both give the bytes 0x41 0x42.
bool ParseSendBehaviour(const std::string& text, SendBehaviour* behaviour,
                        std::vector<uint8_t>* reply) {
    reply->clear();
    if (text == "echo") {
        *behaviour = SendBehaviour::Echo;
        return true;
    }
    if (text == "none") {
        *behaviour = SendBehaviour::None;
        return true;
    }
    const std::string hexPrefix = "reply:", textPrefix = "reply-text:";
    // The two prefixes cannot be confused: they differ at the sixth character, ':' against '-'. A
    // text shorter than the prefix simply compares unequal.
    if (text.compare(0, hexPrefix.size(), hexPrefix) == 0) {
        if (!FromHex(text.substr(hexPrefix.size()), reply)) return false;
        *behaviour = SendBehaviour::Reply;
        return true;
    }
    if (text.compare(0, textPrefix.size(), textPrefix) == 0) {
        // Nothing after the prefix is allowed and gives an empty reply, which still counts as an
        // answer, unlike "none".
        std::string t = text.substr(textPrefix.size());
        reply->assign(t.begin(), t.end());
        *behaviour = SendBehaviour::Reply;
        return true;
    }
    return false;
}

void ReadVirtualPrinter(JsonReader& r, VirtualPrinterConfig* p, std::string* error) {
    // The hex form wins when both are given; "deviceId" is then not read.
    if (r.Has("deviceIdHex")) {
        p->deviceId = r.Bytes("deviceIdHex", "");
    } else {
        std::string id = r.String("deviceId", false);
        p->deviceId.assign(id.begin(), id.end());
    }
    ReadChannels(r, p, error);
    // Without "send" the struct's default, Echo, stays. The Ok() tests keep a problem found
    // earlier from being followed by a second one about this member.
    if (r.Has("send") && r.Ok()) {
        std::string send = r.String("send", true);
        if (r.Ok() && !ParseSendBehaviour(send, &p->send, &p->sendReply))
            r.Fail("send", "must be echo, none, reply:<hex> or reply-text:<text>");
    }
    ReadReplies(r, p, error);
    ReadTrapPorts(r, p, error);
    ReadTraps(r, p, error);
    p->latencyMs = static_cast<uint32_t>(r.Integer("latencyMs", 0, 0, 600000));
    // The Has tests leave the struct's defaults in place when a flag is absent.
    if (r.Has("ignoreTimeouts")) p->ignoreTimeouts = r.Flag("ignoreTimeouts");
    if (r.Has("blocksCaller")) p->blocksCaller = r.Flag("blocksCaller");
}

}  // namespace zirovu::core
