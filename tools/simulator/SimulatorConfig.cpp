/*
 * Turns JSON text into the list of virtual printers and the fixed results. Load reads the whole
 * file and hands it to Parse, which runs ReadPrinter on each array element. One error string is
 * shared by all these steps and doubles as the success flag: Parse clears it first, and it must
 * still be empty at the end.
 */
#include "SimulatorConfig.h"

#include <cstdio>

#include "core/engine/JsonReader.h"
#include "core/engine/PrinterTable.h"

namespace zirovu::sim {

namespace {

void ReadPrinter(const json& object, const std::string& path, PrinterConfig* p,
                 std::string* error) {
    if (!object.is_object()) {
        *error = path + " must be an object";
        return;
    }
    JsonReader r(object, path, error);
    p->name = r.String("name", true);
    p->port = r.String("port", false);
    p->ipxName = r.String("ipxName", false);
    p->provider = r.String("provider", true);
    p->providerPrinter = r.String("providerPrinter", false);
    // Has to follow the reading of port: with port "LPT1:" and no providerPrinter, both become
    // "LPT1:". If neither is given, both stay empty.
    if (p->providerPrinter.empty()) p->providerPrinter = p->port;
    if (r.Ok() && p->name.empty()) r.Fail("name", "must not be empty");
    if (r.Ok() && !core::IsProviderReceiverName(p->provider))
        r.Fail("provider", "must be 1 to 15 characters without blanks, not a core receiver");
    ReadVirtualPrinter(r, p, error);
}

}  // namespace

core::PrinterNames PrinterConfig::Names() const {
    core::PrinterNames n;
    n.name = name;
    if (!port.empty()) n.ports.push_back(port);
    n.ipxName = ipxName;
    n.provider = provider;
    n.providerPrinter = providerPrinter;
    return n;
}

bool SimulatorConfig::Parse(const std::string& text, SimulatorConfig* out, std::string* error) {
    error->clear();
    *out = SimulatorConfig();
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value,
    // tested next.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    if (!root.is_object()) {
        *error = "the configuration must be a JSON object";
        return false;
    }
    JsonReader r(root, "config", error);
    // The range spans signed and unsigned 32-bit notation, so a code may be written either way:
    // 4026597380 and -268369916 both end up as the bits 0xF0010004.
    out->initializeResult =
        static_cast<int32_t>(r.Integer("initializeResult", 0, INT32_MIN, UINT32_MAX));
    out->unknownPrinterResult =
        static_cast<int32_t>(r.Integer("unknownPrinterResult", -1, INT32_MIN, -1));
    const json* printers = r.Array("printers");
    if (printers != nullptr) {
        // Stops after the first faulty printer, so its message is the one reported. That printer
        // is still appended, half filled, which is why *out must not be used after a failure.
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
        // A linear search keeps the order of first appearance, which a sorted set would lose: B,
        // A, B gives B, A. Names that differ only in letter case count as different.
        bool known = false;
        for (const auto& n : names) known = known || n == p.provider;
        if (!known) names.push_back(p.provider);
    }
    return names;
}

}  // namespace zirovu::sim
