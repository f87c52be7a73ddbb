// Steps that several subcommands share: initialising, opening and closing a
// channel with a line of output each, and printing a block of bytes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "Commands.h"
#include "Session.h"

namespace qxcli {

// Returns kExitOk iff VQXInitialize succeeded; otherwise reports it.
int StartLibrary(Library* library);

// Parses <chan>; returns kExitOk or a usage error.
int ParseChannelArgument(const std::string& text, unsigned long* chan);

// Opens and says so ("Opened channel 2 of "X": handle 1"); returns kExitOk
// or the reported failure.
int OpenChannel(const Context& ctx, Channel* channel, const std::string& printer,
                unsigned long chan);

// Closes and says so; returns kExitOk or the reported failure.
int CloseChannel(Channel* channel, const char* what = "");

// "<title> (n bytes)" and the hex dump below it.
void PrintBytes(const std::string& title, const uint8_t* data, size_t count);

// "<title> (n bytes)" and below it `readable` (the block decoded as one of
// zirovu-core's formats), or the hex dump when readable is empty.
void PrintBlock(const std::string& title, const uint8_t* data, size_t count,
                const std::string& readable);

// --json: one result object on a line of its own.
void PrintJson(const nlohmann::json& result);

// A block for --json: BytesJson, and "decoded" with `fields` when the block
// was of one of zirovu-core's formats (else null).
nlohmann::json BlockJson(const uint8_t* data, size_t count, bool decoded,
                         const nlohmann::json& fields);

// The flag by which status, trapport and trapdata show hex dumps even for
// blocks of zirovu-core's formats.
constexpr const char* kRawFlag = "--raw";

}  // namespace qxcli
