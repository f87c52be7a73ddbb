/*
 * Wraps the library and channel calls shared by the subcommands so that each yields an exit
 * status: kExitOk, or whatever ReportFailure or UsageError returns. A command starts the library,
 * opens a channel, does its work and closes the channel, returning early on any other status. The
 * printing helpers write the results to standard output, as text or as one line of JSON.
 */
#include "CommandSupport.h"

#include <cstdio>

#include "Output.h"

namespace qxcli {

int StartLibrary(Library* library) {
    int result = library->Initialize();
    return result == 0 ? kExitOk : ReportFailure("VQXInitialize", result);
}

int ParseChannelArgument(const std::string& text, unsigned long* chan) {
    if (!ParseUnsigned(text, chan)) return UsageError("not a channel number: " + text);
    return kExitOk;
}

int OpenChannel(const Context& ctx, Channel* channel, const std::string& printer,
                unsigned long chan) {
    int result = channel->Open(ctx.nameType, printer, chan);
    // Valid handles are positive, so 0 counts as a failure here, unlike in the other calls.
    if (result <= 0) return ReportFailure("VQXOpenChannel", result);
    Say("Opened channel %lu of \"%s\": handle %d\n", chan, printer.c_str(), result);
    return kExitOk;
}

int CloseChannel(Channel* channel, const char* what) {
    // Read before Close so that the message can still name the handle.
    int handle = channel->Handle();
    int result = channel->Close();
    if (result != 0) return ReportFailure("VQXCloseChannel", result);
    Say("Closed handle %d%s\n", handle, what);
    return kExitOk;
}

void PrintBytes(const std::string& title, const uint8_t* data, size_t count) {
    PrintBlock(title, data, count, "");
}

void PrintJson(const nlohmann::json& result) {
    std::printf("%s\n", result.dump().c_str());
}

nlohmann::json BlockJson(const uint8_t* data, size_t count, bool decoded,
                         const nlohmann::json& fields) {
    nlohmann::json j = BytesJson(data, count);
    // When decoded is false, fields is ignored, so callers may pass it unfilled.
    j["decoded"] = decoded ? fields : nlohmann::json(nullptr);
    return j;
}

void PrintBlock(const std::string& title, const uint8_t* data, size_t count,
                const std::string& readable) {
    std::printf("%s (%u byte%s)\n", title.c_str(), static_cast<unsigned int>(count),
                count == 1 ? "" : "s");
    // The text goes through fputs, so a percent sign in it is printed as it stands.
    std::fputs(readable.empty() ? FormatHexDump(data, count).c_str() : readable.c_str(), stdout);
}

}  // namespace qxcli
