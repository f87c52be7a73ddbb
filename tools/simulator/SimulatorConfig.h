// The virtual printers and answers of the simulator, read from a JSON file.
//
//   {
//     "initializeResult": 0,        // result of every MSG_INITIALIZE answer
//     "unknownPrinterResult": -1,   // negative result for names no printer has
//     "printers": [ {
//       "name": "VARNO LaserPro 5200",   // Windows printer name (name type 1)
//       "port": "LPT1:",                 // port name (name type 0)
//       "ipxName": "LASER5200",          // optional, name type 2
//       "provider": "ProvParallel",      // provider receiver, 1..15 characters
//       "providerPrinter": "LPT1:",      // the provider's name of the printer (default: port)
//       "deviceId": "MFG:...;MDL:...;",  // or "deviceIdHex": "4d46..."
//       "channels": [ { "chan": 2, "mode": 7, "status": "10000000" } ],  // or "statusText"
//       "send": "echo",                  // echo | none | reply:<hex> | reply-text:<text>
//       "replies": [ { "whenText": "@PJL INFO STATUS", "replyText": "CODE=10001" } ],
//       "trapPorts": [ "<hex>", { "text": "PORT161" } ],  // 97-byte records, zero padded
//       "traps": [ { "type": 101, "dataText": "TONER LOW", "text": "", "everyMs": 0 } ]
//     } ]
//   }
//
// "replies" are tried in order before "send": the first whose bytes start the
// sent data answers with its reply ("whenHex"/"replyHex" for binary data).
// Without "trapPorts" the trap-port records are made from the registrations
// that MSG_SET_TRAP_PORT made for the channel handle. A trap with "everyMs" > 0
// is raised periodically on every handle registered for its type.
//
// Thread safety: plain data; Parse and Load are reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::sim {

enum class SendBehaviour { Echo, None, Reply };

struct ChannelConfig {
    uint32_t chan = 0;
    uint16_t mode = 0;
    std::vector<uint8_t> status;
};

struct ReplyRule {
    std::vector<uint8_t> when;
    std::vector<uint8_t> reply;
};

struct TrapConfig {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string text;
    uint32_t everyMs = 0;
};

struct PrinterConfig {
    std::string name;
    std::string port;
    std::string ipxName;
    std::string provider;
    std::string providerPrinter;
    std::vector<uint8_t> deviceId;
    std::vector<ChannelConfig> channels;
    SendBehaviour send = SendBehaviour::Echo;
    std::vector<uint8_t> sendReply;
    std::vector<ReplyRule> replies;
    bool hasTrapPorts = false;
    std::vector<std::vector<uint8_t>> trapPorts;  // each exactly 97 bytes
    std::vector<TrapConfig> traps;
};

// Returns true iff `text` is a valid send behaviour ("echo", "none",
// "reply:<hex>", "reply-text:<text>"); sets *behaviour and *reply.
bool ParseSendBehaviour(const std::string& text, SendBehaviour* behaviour,
                        std::vector<uint8_t>* reply);

struct SimulatorConfig {
    int32_t initializeResult = 0;
    int32_t unknownPrinterResult = -1;
    std::vector<PrinterConfig> printers;

    // Returns true iff `json` is a valid configuration; on failure *error
    // says what is wrong and *out is unspecified.
    static bool Parse(const std::string& json, SimulatorConfig* out, std::string* error);
    // Reads and parses a file.
    static bool Load(const std::string& path, SimulatorConfig* out, std::string* error);

    // The distinct provider receiver names, in order of first appearance.
    std::vector<std::string> ProviderReceivers() const;
};

}  // namespace zirovu::sim
