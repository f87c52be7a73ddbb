#include "SimulatorConfig.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>

#include "Hex.h"

namespace zirovu::sim {

namespace {

using nlohmann::json;

constexpr size_t kMaxProviderName = 15;
constexpr size_t kTrapPortRecordSize = 97;

// Reads the members of one JSON object with type checks; the first problem
// is kept with the path of the member.
class Reader {
  public:
    Reader(const json& object, std::string path, std::string* error)
        : m_object(object), m_path(std::move(path)), m_error(error) {}

    bool Ok() const { return m_error->empty(); }
    bool Has(const char* key) const { return m_object.contains(key); }

    std::string String(const char* key, bool required) {
        if (!Has(key)) {
            if (required) Fail(key, "is missing");
            return std::string();
        }
        const json& v = m_object.at(key);
        if (!v.is_string()) {
            Fail(key, "must be a string");
            return std::string();
        }
        return v.get<std::string>();
    }

    int64_t Integer(const char* key, int64_t fallback, int64_t low, int64_t high) {
        if (!Has(key)) return fallback;
        const json& v = m_object.at(key);
        if (!v.is_number_integer()) {
            Fail(key, "must be an integer");
            return fallback;
        }
        int64_t n = v.get<int64_t>();
        if (n < low || n > high) {
            Fail(key, "is out of range");
            return fallback;
        }
        return n;
    }

    // "<key>Hex" or "<key>Text" (or `plain` for the text form when given).
    std::vector<uint8_t> Bytes(const std::string& hexKey, const std::string& textKey) {
        std::vector<uint8_t> out;
        if (Has(hexKey.c_str())) {
            std::string hex = String(hexKey.c_str(), true);
            if (Ok() && !FromHex(hex, &out)) Fail(hexKey.c_str(), "is not hex");
        } else if (Has(textKey.c_str())) {
            std::string text = String(textKey.c_str(), true);
            out.assign(text.begin(), text.end());
        }
        return out;
    }

    const json* Array(const char* key) {
        if (!Has(key)) return nullptr;
        const json& v = m_object.at(key);
        if (!v.is_array()) {
            Fail(key, "must be an array");
            return nullptr;
        }
        return &v;
    }

    void Fail(const char* key, const char* what) {
        if (m_error->empty()) *m_error = m_path + "." + key + " " + what;
    }

    const std::string& Path() const { return m_path; }

  private:
    const json& m_object;
    std::string m_path;
    std::string* m_error;
};

bool IsReceiverName(const std::string& name) {
    if (name.empty() || name.size() > kMaxProviderName) return false;
    for (char c : name) {
        if (c <= ' ' || c == 0x7F) return false;
    }
    return name != "CoreService" && name != "Resolver" && name != "TCM";
}

std::string Indexed(const std::string& path, const char* key, size_t i) {
    return path + "." + key + "[" + std::to_string(i) + "]";
}

void ReadChannels(Reader& r, PrinterConfig* p, std::string* error) {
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
        Reader cr(c, path, error);
        ChannelConfig channel;
        if (!cr.Has("chan")) cr.Fail("chan", "is missing");
        channel.chan = static_cast<uint32_t>(cr.Integer("chan", 0, 0, UINT32_MAX));
        channel.mode = static_cast<uint16_t>(cr.Integer("mode", 0, 0, 0xFFFF));
        channel.status = cr.Bytes("status", "statusText");
        if (cr.Ok() && !seen.insert(channel.chan).second) cr.Fail("chan", "is repeated");
        p->channels.push_back(channel);
    }
}

void ReadReplies(Reader& r, PrinterConfig* p, std::string* error) {
    const json* replies = r.Array("replies");
    if (replies == nullptr) return;
    for (size_t i = 0; i < replies->size() && error->empty(); ++i) {
        const json& rule = (*replies)[i];
        std::string path = Indexed(r.Path(), "replies", i);
        if (!rule.is_object()) {
            *error = path + " must be an object";
            return;
        }
        Reader rr(rule, path, error);
        ReplyRule reply;
        reply.when = rr.Bytes("whenHex", "whenText");
        reply.reply = rr.Bytes("replyHex", "replyText");
        if (rr.Ok() && reply.when.empty()) rr.Fail("whenText", "must not be empty");
        p->replies.push_back(reply);
    }
}

void ReadTrapPorts(Reader& r, PrinterConfig* p, std::string* error) {
    const json* records = r.Array("trapPorts");
    if (records == nullptr) return;
    p->hasTrapPorts = true;
    for (size_t i = 0; i < records->size() && error->empty(); ++i) {
        const json& rec = (*records)[i];
        std::string path = Indexed(r.Path(), "trapPorts", i);
        std::vector<uint8_t> bytes;
        if (rec.is_string()) {
            if (!FromHex(rec.get<std::string>(), &bytes)) *error = path + " is not hex";
        } else if (rec.is_object()) {
            Reader rr(rec, path, error);
            std::string text = rr.String("text", true);
            bytes.assign(text.begin(), text.end());
        } else {
            *error = path + " must be a hex string or {\"text\": ...}";
        }
        if (error->empty() && bytes.size() > kTrapPortRecordSize)
            *error = path + " is longer than 97 bytes";
        bytes.resize(kTrapPortRecordSize, 0);
        p->trapPorts.push_back(bytes);
    }
}

void ReadTraps(Reader& r, PrinterConfig* p, std::string* error) {
    const json* traps = r.Array("traps");
    if (traps == nullptr) return;
    for (size_t i = 0; i < traps->size() && error->empty(); ++i) {
        const json& t = (*traps)[i];
        std::string path = Indexed(r.Path(), "traps", i);
        if (!t.is_object()) {
            *error = path + " must be an object";
            return;
        }
        Reader tr(t, path, error);
        TrapConfig trap;
        if (!tr.Has("type")) tr.Fail("type", "is missing");
        trap.type = static_cast<uint32_t>(tr.Integer("type", 0, 0, UINT32_MAX));
        trap.data = tr.Bytes("dataHex", "dataText");
        trap.text = tr.String("text", false);
        trap.everyMs = static_cast<uint32_t>(tr.Integer("everyMs", 0, 0, 3600000));
        if (tr.Ok() && trap.everyMs > 0 && trap.everyMs < 10)
            tr.Fail("everyMs", "must be 0 or at least 10");
        p->traps.push_back(trap);
    }
}

void ReadPrinter(const json& object, const std::string& path, PrinterConfig* p,
                 std::string* error) {
    if (!object.is_object()) {
        *error = path + " must be an object";
        return;
    }
    Reader r(object, path, error);
    p->name = r.String("name", true);
    p->port = r.String("port", false);
    p->ipxName = r.String("ipxName", false);
    p->provider = r.String("provider", true);
    p->providerPrinter = r.String("providerPrinter", false);
    if (p->providerPrinter.empty()) p->providerPrinter = p->port;
    if (r.Ok() && p->name.empty()) r.Fail("name", "must not be empty");
    if (r.Ok() && !IsReceiverName(p->provider))
        r.Fail("provider", "must be 1 to 15 characters without blanks, not a core receiver");
    if (r.Has("deviceIdHex")) {
        p->deviceId = r.Bytes("deviceIdHex", "");
    } else {
        std::string id = r.String("deviceId", false);
        p->deviceId.assign(id.begin(), id.end());
    }
    ReadChannels(r, p, error);
    if (r.Has("send") && r.Ok()) {
        std::string send = r.String("send", true);
        if (r.Ok() && !ParseSendBehaviour(send, &p->send, &p->sendReply))
            r.Fail("send", "must be echo, none, reply:<hex> or reply-text:<text>");
    }
    ReadReplies(r, p, error);
    ReadTrapPorts(r, p, error);
    ReadTraps(r, p, error);
}

}  // namespace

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
    if (text.compare(0, hexPrefix.size(), hexPrefix) == 0) {
        if (!FromHex(text.substr(hexPrefix.size()), reply)) return false;
        *behaviour = SendBehaviour::Reply;
        return true;
    }
    if (text.compare(0, textPrefix.size(), textPrefix) == 0) {
        std::string t = text.substr(textPrefix.size());
        reply->assign(t.begin(), t.end());
        *behaviour = SendBehaviour::Reply;
        return true;
    }
    return false;
}

bool SimulatorConfig::Parse(const std::string& text, SimulatorConfig* out, std::string* error) {
    error->clear();
    *out = SimulatorConfig();
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    if (!root.is_object()) {
        *error = "the configuration must be a JSON object";
        return false;
    }
    Reader r(root, "config", error);
    out->initializeResult =
        static_cast<int32_t>(r.Integer("initializeResult", 0, INT32_MIN, UINT32_MAX));
    out->unknownPrinterResult =
        static_cast<int32_t>(r.Integer("unknownPrinterResult", -1, INT32_MIN, -1));
    const json* printers = r.Array("printers");
    if (printers != nullptr) {
        for (size_t i = 0; i < printers->size() && error->empty(); ++i) {
            PrinterConfig p;
            ReadPrinter((*printers)[i], Indexed("config", "printers", i), &p, error);
            out->printers.push_back(std::move(p));
        }
    }
    return error->empty();
}

bool SimulatorConfig::Load(const std::string& path, SimulatorConfig* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return Parse(text, out, error);
}

std::vector<std::string> SimulatorConfig::ProviderReceivers() const {
    std::vector<std::string> names;
    for (const auto& p : printers) {
        bool known = false;
        for (const auto& n : names) known = known || n == p.provider;
        if (!known) names.push_back(p.provider);
    }
    return names;
}

}  // namespace zirovu::sim
