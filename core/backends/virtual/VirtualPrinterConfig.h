// What a virtual printer does, as a configuration file gives it:
//
//   "deviceId": "MFG:...;MDL:...;",  // or "deviceIdHex": "4d46..."
//   "channels": [ { "chan": 2, "mode": 7, "status": "10000000" } ],  // or "statusText"
//   "send": "echo",                  // echo | none | reply:<hex> | reply-text:<text>
//   "replies": [ { "whenText": "@PJL INFO STATUS", "replyText": "CODE=10001" } ],
//   "trapPorts": [ "<hex>", { "text": "PORT161" } ],  // 97-byte records, zero padded
//   "traps": [ { "type": 101, "dataText": "TONER LOW", "text": "", "everyMs": 0 } ],
//   "latencyMs": 0,          // every answer comes this much later
//   "ignoreTimeouts": false, // answers late even past the time-out it is given
//   "blocksCaller": false    // spends the latency blocking the calling thread, as a
//                            // backend that breaks its contract would
//
// "replies" are tried in order before "send": the first whose bytes start the
// sent data answers with its reply ("whenHex"/"replyHex" for binary data).
// Without "trapPorts" the trap-port records are made by the core from the
// registrations of the channel. A trap with "everyMs" > 0 is raised
// periodically on every handle registered for its type; in zirovu-core one
// without it is raised when the clients' interest in its type begins.
//
// Thread safety: plain data; the reader is reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/JsonReader.h"

namespace zirovu::core {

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

struct VirtualPrinterConfig {
    std::vector<uint8_t> deviceId;
    std::vector<ChannelConfig> channels;
    SendBehaviour send = SendBehaviour::Echo;
    std::vector<uint8_t> sendReply;
    std::vector<ReplyRule> replies;
    bool hasTrapPorts = false;
    std::vector<std::vector<uint8_t>> trapPorts;  // each exactly 97 bytes
    std::vector<TrapConfig> traps;
    uint32_t latencyMs = 0;
    bool ignoreTimeouts = false;
    bool blocksCaller = false;
    // A printer of zirovu-core's configuration (not one of the simulator's):
    // its trap ports are published (QXTRAPPORTRECORD, source
    // QXSOURCE_VIRTUAL; settings are read and refused when not of
    // QXTRAPPORTSETTINGS), and a trap without "everyMs" is raised when the
    // clients' interest in its type begins. The simulator's printers raise
    // those on its control command only.
    bool published = false;
};

// Returns true iff `text` is a valid send behaviour ("echo", "none",
// "reply:<hex>", "reply-text:<text>"); sets *behaviour and *reply.
bool ParseSendBehaviour(const std::string& text, SendBehaviour* behaviour,
                        std::vector<uint8_t>* reply);

// Reads the virtual printer's members of `r`'s object into *out; problems
// go to r's error.
void ReadVirtualPrinter(JsonReader& r, VirtualPrinterConfig* out, std::string* error);

}  // namespace zirovu::core
