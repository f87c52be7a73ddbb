// send, receive, status and print: one open channel each.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Bytes.h"
#include "CommandSupport.h"
#include "FormatView.h"
#include "MessageWindow.h"
#include "Output.h"
#include "zIROVU.h"

namespace qxcli {
namespace {

// Milliseconds; applies to receive and status, and to send when it waits for a reply.
const unsigned long kDefaultTimeoutMs = 5000;
// Spool jobs are written in pieces of this size; the spooler takes any.
const size_t kPrintChunk = 64 * 1024;

// Stores the default before looking at the option, so *ms is 5000 when the option is absent. A
// given value replaces it through ParseTimeout, and text rejected there ends in a usage error.
int ParseTimeoutOption(const Context& ctx, const char* option, unsigned long* ms) {
    *ms = kDefaultTimeoutMs;
    if (!ctx.args.Has(option)) return kExitOk;
    if (!ParseTimeout(ctx.args.Value(option), ms)) {
        return UsageError(std::string("not a time-out in milliseconds: ") + ctx.args.Value(option));
    }
    return kExitOk;
}

// The data of send: exactly one of --text, --hex and --file.
int DataToSend(const Context& ctx, std::vector<uint8_t>* data) {
    // Each Has counts as 0 or 1, so --text together with --hex gives 2 and no option at all gives
    // 0; both are refused.
    int given = ctx.args.Has("--text") + ctx.args.Has("--hex") + ctx.args.Has("--file");
    if (given != 1) return UsageError("send needs exactly one of --text, --hex and --file");
    std::string error;
    if (ctx.args.Has("--text")) {
        std::string text = ctx.args.Value("--text");
        data->assign(text.begin(), text.end());
    } else if (ctx.args.Has("--hex")) {
        if (!ParseHex(ctx.args.Value("--hex"), data, &error)) return UsageError("--hex: " + error);
    } else if (!ReadWholeFile(ctx.args.Value("--file"), data, &error)) {
        return UsageError(error);
    }
    // An empty --text passes the count above, since the option was given, and is stopped here
    // before the library is started.
    if (data->empty()) return UsageError("nothing to send: the data is empty");
    return kExitOk;
}

// Returns an exit status, not the byte count. Both RunSend and RunReceive call it on a channel
// that is already open and close that channel themselves afterwards.
int ReceiveOne(int handle, unsigned long timeoutMs) {
    std::vector<uint8_t> data;
    int length = 0;
    // The lambda supplies the handle and time-out, so CallWithSize deals only with the buffer and
    // its length. A result that is not negative is the number of bytes of data to show.
    int result = CallWithSize("VQXReceive", &data, &length, [&](uint8_t* buf, int* len) {
        return VQXReceive(handle, buf, len, timeoutMs);
    });
    // Zero is not a failure: it is shown as "Received (0 bytes)" and the command goes on.
    if (result < 0) return ReportFailure("VQXReceive", result);
    if (JsonOutput()) {
        PrintJson({{"received", BytesJson(data.data(), static_cast<size_t>(result))}});
        return kExitOk;
    }
    PrintBytes("Received", data.data(), static_cast<size_t>(result));
    return kExitOk;
}

// With a status window the first call only sends the request; the status
// is fetched once QXM_STATUS has said it is saved.
int RequestStatusAsync(MessageWindow& window, int handle, unsigned long timeoutMs) {
    HWND hwnd = window.Handle();
    // The window has to be set before the status is requested, because it is what turns the next
    // VQXGetStatus into a request answered by a message. The option takes the address of the
    // window handle, not the handle itself.
    int result = Shown("VQXSetOption(QXOPT_STATUS_WINDOW)",
                       VQXSetOption(handle, QXOPT_STATUS_WINDOW, &hwnd));
    if (result != 0) return ReportFailure("VQXSetOption(QXOPT_STATUS_WINDOW)", result);
    // A length of 0 offers no room for data, so this call can only start the request; the byte
    // just provides a valid address. RunStatus fetches the block with a second call.
    uint8_t unused = 0;
    int length = 0;
    result = Shown("VQXGetStatus", VQXGetStatus(handle, &unused, &length), &length);
    if (result < 0) return ReportFailure("VQXGetStatus", result);
    Say("Status requested (VQXGetStatus = %d); waiting for QXM_STATUS\n", result);

    MSG msg;
    DWORD elapsed = 0;
    if (!window.WaitFor(QXM_STATUS, handle, timeoutMs, &msg, &elapsed)) {
        std::fprintf(stderr, "qxcli: no QXM_STATUS within %lu ms\n", timeoutMs);
        return kExitFailed;
    }
    Say("QXM_STATUS arrived after %lu ms\n", elapsed);
    return kExitOk;
}

}  // namespace

int RunSend(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    unsigned long chan = 0;
    unsigned long timeoutMs = 0;
    std::vector<uint8_t> data;
    // These checks rely on kExitOk being 0: any other status ends the command at once. All
    // arguments are checked before the library starts, so a usage error never opens a channel.
    if (int status = ParseChannelArgument(pos[1], &chan)) return status;
    if (int status = ParseTimeoutOption(ctx, "--timeout", &timeoutMs)) return status;
    if (int status = DataToSend(ctx, &data)) return status;

    Library library;
    if (int status = StartLibrary(&library)) return status;
    // Declared after library so that it is destroyed first on every return path, including the
    // early ones.
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[0], chan)) return status;

    int result =
        Shown("VQXSend", VQXSend(channel.Handle(), data.data(), static_cast<int>(data.size())));
    if (result < 0) return ReportFailure("VQXSend", result);
    if (JsonOutput())
        PrintJson({{"printer", pos[0]}, {"chan", chan}, {"sent", result}});
    else
        std::printf("Sent %d bytes\n", result);
    // With --json this prints a second object on its own line, after the one that reports the sent
    // count.
    if (ctx.args.Has("--receive")) {
        if (int status = ReceiveOne(channel.Handle(), timeoutMs)) return status;
    }
    // Closing explicitly, rather than leaving it to the end of the scope, lets a failed close
    // become the exit status.
    return CloseChannel(&channel);
}

int RunReceive(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    unsigned long chan = 0;
    unsigned long timeoutMs = 0;
    if (int status = ParseChannelArgument(pos[1], &chan)) return status;
    if (int status = ParseTimeoutOption(ctx, "--timeout", &timeoutMs)) return status;

    Library library;
    if (int status = StartLibrary(&library)) return status;
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[0], chan)) return status;
    if (int status = ReceiveOne(channel.Handle(), timeoutMs)) return status;
    return CloseChannel(&channel);
}

// The time-out bounds only the wait for the message under --async; it is checked even without that
// flag, but the direct VQXGetStatus call takes none.
int RunStatus(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    unsigned long chan = 0;
    unsigned long timeoutMs = 0;
    if (int status = ParseChannelArgument(pos[1], &chan)) return status;
    if (int status = ParseTimeoutOption(ctx, "--timeout", &timeoutMs)) return status;

    bool async = ctx.args.Has("--async");
    Library library;
    if (int status = StartLibrary(&library)) return status;
    std::unique_ptr<MessageWindow> window;  // outlives the channel that posts to it
    if (async) {
        window.reset(new MessageWindow());
        if (!window->Valid()) {
            std::fprintf(stderr, "qxcli: cannot create the status window (error %lu)\n",
                         GetLastError());
            return kExitFailed;
        }
    }
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[0], chan)) return status;
    if (async) {
        if (int status = RequestStatusAsync(*window, channel.Handle(), timeoutMs)) return status;
    }
    std::vector<uint8_t> bytes;
    int length = 0;
    // Runs in both modes: without --async it is the only status call, with it the fetch after the
    // message has arrived.
    int result = CallWithSize("VQXGetStatus", &bytes, &length, [&](uint8_t* buf, int* len) {
        return VQXGetStatus(channel.Handle(), buf, len);
    });
    if (result < 0) return ReportFailure("VQXGetStatus", result);
    const size_t count = static_cast<size_t>(result);
    std::string readable;
    if (JsonOutput()) {
        nlohmann::json fields;
        // With --raw the decoder is not called, so decoded is false and BlockJson writes null for
        // "decoded".
        const bool decoded =
            !ctx.args.Has(kRawFlag) && StatusBlockJson(bytes.data(), count, &fields);
        PrintJson({{"printer", pos[0]},
                   {"chan", chan},
                   {"status", BlockJson(bytes.data(), count, decoded, fields)}});
        return CloseChannel(&channel);
    }
    // Under --raw, readable stays empty, which makes PrintBlock fall back to the hex dump.
    if (!ctx.args.Has(kRawFlag)) FormatStatusBlock(bytes.data(), count, "  ", &readable);
    PrintBlock("Status of channel " + pos[1], bytes.data(), count, readable);
    return CloseChannel(&channel);
}

// Reads the whole file into memory before the library starts, so an unreadable file opens no spool
// job. The channel is always QXCHANNEL_SPOOL, hence no channel argument.
int RunPrint(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    std::vector<uint8_t> job;
    std::string error;
    if (!ReadWholeFile(pos[1], &job, &error)) return UsageError(error);

    Library library;
    if (int status = StartLibrary(&library)) return status;
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[0], QXCHANNEL_SPOOL)) return status;
    // A job of 150000 bytes goes out as 65536, 65536 and 18928. An empty file skips the loop, and
    // the channel is opened and closed with nothing sent. A negative result stops the job after
    // the pieces already sent.
    for (size_t offset = 0; offset < job.size(); offset += kPrintChunk) {
        size_t piece = std::min(kPrintChunk, job.size() - offset);
        int result = Shown("VQXSend",
                           VQXSend(channel.Handle(), job.data() + offset, static_cast<int>(piece)));
        if (result < 0) return ReportFailure("VQXSend", result);
    }
    if (JsonOutput())
        PrintJson({{"printer", pos[0]}, {"file", pos[1]}, {"written", job.size()}});
    else
        std::printf("Wrote %u bytes of %s to the spool job\n",
                    static_cast<unsigned int>(job.size()), pos[1].c_str());
    return CloseChannel(&channel, " (job ended)");
}

}  // namespace qxcli
