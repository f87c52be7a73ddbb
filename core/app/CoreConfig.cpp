#include "core/app/CoreConfig.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "core/app/JsonLines.h"
#include "core/backends/composite/CompositeBackend.h"
#include "core/engine/Hex.h"
#include "core/engine/JsonReader.h"

namespace zirovu::core {

namespace {

// Records where the parse failed, without exceptions.
class ErrorSax : public nlohmann::json_sax<json> {
  public:
    size_t position = 0;
    std::string message;
    // The value events answer true so that the parser goes on to the first syntax error; the
    // values themselves are dropped.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t pos, const std::string& lastToken,
                     const nlohmann::detail::exception&) override {
        position = pos;
        message = "not valid JSON near \"" + lastToken + "\"";
        return false;
    }
};

// ReadBackend picks these by index, so their order is tied to its chain of comparisons.
const char* kRoles[] = {"deviceId", "status", "channels", "traps"};

void ReadBackend(const json& object, const std::string& path, CoreBackendEntry* b,
                 std::string* error) {
    if (!object.is_object()) {
        *error = path + " must be an object";
        return;
    }
    JsonReader r(object, path, error);
    b->settings.uri = r.String("uri", true);
    if (r.Ok() && BackendFactory::SchemeOf(b->settings.uri).empty())
        r.Fail("uri", "must be <scheme>://...");
    if (const json* roles = r.Array("for")) {
        // A list replaces the default of serving everything: the flags are cleared first, so
        // "for": ["status"] leaves only status set.
        b->deviceId = b->status = b->channels = b->traps = false;
        for (size_t i = 0; i < roles->size() && error->empty(); ++i) {
            const json& role = (*roles)[i];
            // An element that is no string becomes an empty name, which matches no role and gets
            // the same message as an unknown one.
            std::string name = role.is_string() ? role.get<std::string>() : std::string();
            if (name == kRoles[0])
                b->deviceId = true;
            else if (name == kRoles[1])
                b->status = true;
            else if (name == kRoles[2])
                b->channels = true;
            else if (name == kRoles[3])
                b->traps = true;
            else
                *error = Indexed(path, "for", i) + " must be deviceId, status, channels or traps";
        }
    }
    for (auto it = object.begin(); it != object.end() && error->empty(); ++it) {
        if (it.key() == "uri" || it.key() == "for") continue;
        // Every other member is an option of the backend: MakeBackend refuses
        // one the backend does not read.
        b->settings.options[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    }
}

void ReadPrinter(const json& object, const std::string& path, CorePrinterEntry* p,
                 std::string* error) {
    if (!object.is_object()) {
        *error = path + " must be an object";
        return;
    }
    JsonReader r(object, path, error);
    p->names.name = r.String("name", true);
    if (r.Ok() && p->names.name.empty()) r.Fail("name", "must not be empty");
    if (const json* ports = r.Array("ports")) {
        for (size_t i = 0; i < ports->size() && error->empty(); ++i) {
            if (!(*ports)[i].is_string() || (*ports)[i].get<std::string>().empty())
                *error = Indexed(path, "ports", i) + " must be a port name";
            else
                p->names.ports.push_back((*ports)[i].get<std::string>());
        }
    }
    p->names.networkName = r.String("networkName", false);
    p->names.ipxName = r.String("ipxName", false);
    p->names.provider = r.String("provider", true);
    if (r.Ok() && !IsProviderReceiverName(p->names.provider))
        r.Fail("provider", "must be 1 to 15 characters without blanks, not a core receiver");
    p->names.providerPrinter = r.String("providerPrinter", false);
    if (p->names.providerPrinter.empty()) p->names.providerPrinter = p->names.name;
    const json* backends = r.Array("backends");
    if (r.Ok() && (backends == nullptr || backends->empty()))
        r.Fail("backends", "needs at least one backend");
    if (backends == nullptr) return;
    for (size_t i = 0; i < backends->size() && error->empty(); ++i) {
        CoreBackendEntry b;
        ReadBackend((*backends)[i], Indexed(path, "backends", i), &b, error);
        p->names.uris.push_back(b.settings.uri);
        p->backends.push_back(std::move(b));
    }
    if (error->empty()) r.RefuseUnknownMembers();
}

// Two entries that claim one port name: which printer a client means by it
// would depend on the order of the file.
void RefuseSharedPorts(const std::vector<CorePrinterEntry>& printers, std::string* fault) {
    std::map<std::string, std::string> owner;  // port, upper-cased -> printer
    for (size_t i = 0; i < printers.size() && fault->empty(); ++i) {
        const auto& ports = printers[i].names.ports;
        for (size_t k = 0; k < ports.size() && fault->empty(); ++k) {
            std::string key = ports[k];
            for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            auto [it, added] = owner.emplace(key, printers[i].names.name);
            if (!added)
                *fault = Indexed(Indexed("config", "printers", i), "ports", k) + " \"" + ports[k] +
                         "\" is already a port of printer \"" + it->second + "\"";
        }
    }
}

// "config.printers[0].provider is missing" -> "printers[0].provider".
std::string PathOf(const std::string& error) {
    std::string path = error.substr(0, error.find(' '));
    const std::string root = "config";
    // JsonValueLines knows the root as "", so the "config" prefix has to go. A text without it
    // yields "", which stands for the whole document.
    if (path.compare(0, root.size(), root) != 0) return std::string();
    path = path.substr(root.size());
    if (!path.empty() && path[0] == '.') path = path.substr(1);
    return path;
}

std::string Located(const std::string& source, size_t line, const std::string& fault) {
    return source + ":" + std::to_string(line) + ": " + fault;
}

}  // namespace

bool CoreConfig::Parse(const std::string& text, const std::string& source, CoreConfig* out,
                       std::string* error) {
    error->clear();
    *out = CoreConfig();
    ErrorSax sax;
    if (!json::sax_parse(text, &sax)) {
        *error = Located(source, LineOfOffset(text, sax.position > 0 ? sax.position - 1 : 0),
                         sax.message);
        return false;
    }
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        *error = Located(source, 1, "the configuration must be a JSON object");
        return false;
    }
    std::string fault;
    JsonReader r(root, "config", &fault);
    out->graceSeconds = static_cast<uint32_t>(r.Integer("graceSeconds", 60, 0, 86400));
    out->receiverSize = static_cast<int32_t>(r.Integer("receiverSize", 65536, 1024, 16 << 20));
    out->adHocPrinters = r.Flag("adHocPrinters", true);
    out->adHocPrintersSet = r.Has("adHocPrinters");
    if (r.Has("spooler") && fault.empty()) {
        const json& sp = root.at("spooler");
        if (!sp.is_object()) {
            fault = "config.spooler must be an object";
        } else {
            JsonReader sr(sp, "config.spooler", &fault);
            SpoolerConfig& c = out->spooler;
            c.printers = sr.Flag("printers", true);
            c.checkIntervalMs =
                static_cast<uint32_t>(sr.Integer("checkInterval", 5000, 250, 3600000));
            c.defaults.pjl = sr.Flag("pjl", false);
            c.defaults.snmpPort = static_cast<uint32_t>(sr.Integer("snmpPort", 161, 1, 65535));
            c.defaults.snmpTrapPort =
                static_cast<uint32_t>(sr.Integer("snmpTrapPort", 162, 1, 65535));
            if (sr.Has("snmpTrapAddress"))
                c.defaults.snmpTrapAddress = sr.String("snmpTrapAddress", true);
            if (sr.Has("printServers") && fault.empty()) {
                const json& servers = sp.at("printServers");
                if (!servers.is_object()) fault = "config.spooler.printServers must be an object";
                for (auto it = servers.begin(); fault.empty() && it != servers.end(); ++it) {
                    if (!it.value().is_string() ||
                        BackendFactory::SchemeOf(it.value().get<std::string>()).empty())
                        fault = "config.spooler.printServers." + it.key() + " must be a URL";
                    else
                        c.defaults.printServers[it.key()] = it.value().get<std::string>();
                }
            }
        }
    }
    if (r.Has("limits") && fault.empty()) {
        const json& l = root.at("limits");
        if (!l.is_object()) {
            fault = "config.limits must be an object";
        } else {
            JsonReader lr(l, "config.limits", &fault);
            out->limits.clients = static_cast<uint32_t>(lr.Integer("clients", 256, 1, 4096));
            out->limits.channelsPerClient =
                static_cast<uint32_t>(lr.Integer("channelsPerClient", 64, 1, 4096));
            out->limits.trapRegistrationsPerClient =
                static_cast<uint32_t>(lr.Integer("trapRegistrationsPerClient", 64, 0, 4096));
            out->queuedBytesPerClient = static_cast<uint32_t>(
                lr.Integer("queuedBytesPerClient", 1 << 20, 65536, 256 << 20));
            if (fault.empty()) lr.RefuseUnknownMembers();
        }
    }
    const json* printers = r.Array("printers");
    std::set<std::string> names;
    if (printers != nullptr) {
        for (size_t i = 0; i < printers->size() && fault.empty(); ++i) {
            CorePrinterEntry p;
            const std::string path = Indexed("config", "printers", i);
            ReadPrinter((*printers)[i], path, &p, &fault);
            if (fault.empty() && !names.insert(p.names.name).second)
                fault = path + ".name is used by an earlier printer";
            out->printers.push_back(std::move(p));
        }
    }
    if (fault.empty()) RefuseSharedPorts(out->printers, &fault);
    if (fault.empty()) r.RefuseUnknownMembers();
    auto lines = JsonValueLines(text);
    for (size_t i = 0; i < out->printers.size(); ++i)
        out->printers[i].line = LineOfPath(lines, "printers[" + std::to_string(i) + "]");
    if (!fault.empty()) {
        *error = Located(source, LineOfPath(lines, PathOf(fault)), fault);
        return false;
    }
    return true;
}

bool CoreConfig::Load(const std::string& path, CoreConfig* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": cannot be opened";
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    // Reading stops once 8 MiB (8388608 bytes) are held, which bounds the memory used. A longer
    // file is cut there, and a document that loses its closing brace fails in Parse.
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0 && text.size() < (8u << 20))
        text.append(buffer, n);
    std::fclose(f);
    return Parse(text, path, out, error);
}

std::unique_ptr<PrinterBackend> CoreConfig::MakeBackend(const CorePrinterEntry& entry,
                                                        const BackendFactory& factory,
                                                        const std::string& source,
                                                        std::string* error) {
    std::vector<CompositeBackend::Part> parts;
    for (const auto& b : entry.backends) {
        std::string why;
        if (!factory.HasScheme(b.settings.uri)) {
            *error = Located(
                source, entry.line,
                "printer \"" + entry.names.name + "\": no backend for \"" + b.settings.uri + "\"");
            return nullptr;
        }
        std::unique_ptr<PrinterBackend> backend = factory.Create(b.settings, &why);
        if (backend) why = b.settings.UnusedOrWrongOption();
        if (!backend || !why.empty()) {
            *error = Located(source, entry.line,
                             "printer \"" + entry.names.name + "\": " +
                                 (backend ? "backend \"" + b.settings.uri + "\": " : "") + why);
            return nullptr;
        }
        CompositeBackend::Part part;
        part.backend = std::move(backend);
        part.deviceId = b.deviceId;
        part.status = b.status;
        part.channels = b.channels;
        part.traps = b.traps;
        parts.push_back(std::move(part));
    }
    if (parts.size() == 1) return std::move(parts[0].backend);
    return std::make_unique<CompositeBackend>(std::move(parts));
}

}  // namespace zirovu::core
