// watch: status changes and traps of one channel as they come, one line (or
// one JSON object) each, until the count is reached, the duration is over
// or the user interrupts it (Ctrl+C, Ctrl+Break).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CommandSupport.h"
#include "FormatView.h"
#include "MessageWindow.h"
#include "Output.h"
#include "TrapPortOptions.h"
#include "zIROVU.h"

namespace qxcli {
namespace {

// Used when --interval is absent; a given --interval replaces it.
const unsigned long kDefaultIntervalMs = 1000;

// Set by the console's control handler; the loop looks at it between waits,
// so the channel is closed and the library released on every way out.
volatile LONG g_interrupted = 0;

// Windows calls this on a thread of its own while the main loop keeps running, so it only sets the
// flag and leaves the ending to RunWatch.
BOOL WINAPI OnConsoleControl(DWORD event) {
    // FALSE passes other events, such as closing the console, on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&g_interrupted, 1);
    // TRUE marks the event as handled; otherwise the default handler would end the process before
    // the loop could leave in order.
    return TRUE;
}

// "101,103" -> {101, 103}; every type must be 101-103.
bool ParseTypes(const std::string& text, std::vector<int>* types) {
    // On failure *types may already hold the items before the bad one, so the caller must not use
    // it then. Duplicates are kept: "101,101" gives two entries.
    size_t begin = 0;
    // With <= instead of <, an empty text and the empty item after a trailing comma still go
    // through ParseInt instead of being skipped.
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        int type = 0;
        if (!ParseInt(text.substr(begin, end - begin), &type) || type < QXTRAP_TYPE_FIRST ||
            type > QXTRAP_TYPE_LAST)
            return false;
        types->push_back(type);
        begin = end + 1;
    }
    return !types->empty();
}

// Local time as "09:05:07.042": 12 characters and the terminator, which fit the 16-byte buffer.
std::string Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
    return text;
}

// The first line of a readable block, without its indent: enough for a
// line per event.
std::string OneLine(const std::string& readable, const uint8_t* data, size_t count) {
    // No readable form exists, so the raw bytes are shown instead.
    if (readable.empty()) return Printable(data, count);
    std::string line;
    size_t begin = 0;
    // Non-blank lines are trimmed on the left and joined with ", ": "  state:   stopped (5)" and "
    // jobs: 2" become "state stopped (5), jobs 2".
    while (begin < readable.size()) {
        size_t end = readable.find('\n', begin);
        if (end == std::string::npos) end = readable.size();
        std::string part = readable.substr(begin, end - begin);
        const size_t first = part.find_first_not_of(' ');
        if (first != std::string::npos) {
            part = part.substr(first);
            // "state:         stopped (5)" -> "state stopped (5)"
            const size_t colon = part.find(':');
            if (colon != std::string::npos) {
                // Only the first colon of a line is dropped, so a value keeps its own: "time:
                // 10:30" becomes "time 10:30".
                const size_t value = part.find_first_not_of(' ', colon + 1);
                part = part.substr(0, colon) + " " +
                       (value == std::string::npos ? "" : part.substr(value));
            }
            line += (line.empty() ? "" : ", ") + part;
        }
        begin = end + 1;
    }
    return line;
}

// Counts reported events, status changes and traps together, against one limit, and keeps the last
// status to compare with. The handle is borrowed: RunWatch owns the channel and closes it.
class Watch {
  public:
    Watch(int handle, unsigned long count) : m_handle(handle), m_count(count) {}

    // A count of 0 means no limit.
    bool Done() const { return m_count != 0 && m_events >= m_count; }

    // Reads the status and reports it when it differs from the last one.
    int PollStatus() {
        std::vector<uint8_t> bytes;
        int length = 0;
        const int result = CallWithSize("VQXGetStatus", &bytes, &length, [&](uint8_t* b, int* l) {
            return VQXGetStatus(m_handle, b, l);
        });
        if (result < 0) return ReportFailure("VQXGetStatus", result);
        // A non-negative result is the number of bytes delivered. Cutting the buffer to it keeps
        // leftover space out of the comparison below and out of m_lastStatus.
        bytes.resize(static_cast<size_t>(result));
        // An unchanged status prints nothing and does not count as an event. m_haveStatus makes
        // sure the first status is reported, even an empty one.
        if (m_haveStatus && bytes == m_lastStatus) return kExitOk;
        m_haveStatus = true;
        m_lastStatus = bytes;
        if (JsonOutput()) {
            nlohmann::json fields;
            const bool decoded = StatusBlockJson(bytes.data(), bytes.size(), &fields);
            PrintJson({{"event", "status"},
                       {"time", Now()},
                       {"status", BlockJson(bytes.data(), bytes.size(), decoded, fields)}});
        } else {
            std::string readable;
            FormatStatusBlock(bytes.data(), bytes.size(), "", &readable);
            std::printf("%s status %s\n", Now().c_str(),
                        OneLine(readable, bytes.data(), bytes.size()).c_str());
        }
        // Flushed per event, so a reader on a pipe or file sees it now and not when the buffer
        // fills.
        std::fflush(stdout);
        ++m_events;
        return kExitOk;
    }

    // Takes every stored trap of the type, oldest first.
    int TakeTraps(int type) {
        // One window message may find several stored traps, so this asks until none is left. It
        // also stops at the limit: with --count 3 and two events reported, one more trap is taken.
        while (!Done()) {
            std::vector<uint8_t> data;
            int length = 0;
            const int result = CallWithSize(
                "VQXGetTrapData", &data, &length,
                [&](uint8_t* b, int* l) { return VQXGetTrapData(m_handle, type, b, l); });
            // Running out of traps is the normal end, so it is tested before the general failure
            // check.
            if (result == QXER_NO_TRAP_DATA) return kExitOk;
            if (result < 0) return ReportFailure("VQXGetTrapData", result);
            const size_t n = static_cast<size_t>(result);
            if (JsonOutput()) {
                nlohmann::json fields;
                const bool decoded = TrapDataJson(type, data.data(), n, &fields);
                PrintJson({{"event", "trap"},
                           {"time", Now()},
                           {"trapType", type},
                           {"trap", BlockJson(data.data(), n, decoded, fields)}});
            } else {
                std::string readable;
                FormatTrapData(type, data.data(), n, "", &readable);
                std::printf("%s trap %d %s\n", Now().c_str(), type,
                            OneLine(readable, data.data(), n).c_str());
            }
            std::fflush(stdout);
            ++m_events;
        }
        return kExitOk;
    }

  private:
    int m_handle;
    unsigned long m_count;
    unsigned long m_events = 0;
    bool m_haveStatus = false;
    std::vector<uint8_t> m_lastStatus;
};

}  // namespace

// Checks every option before starting the library, then registers the trap types, and finally
// alternates between status polls and short waits for trap messages on this one thread.
int RunWatch(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    unsigned long chan = 0, intervalMs = kDefaultIntervalMs, count = 0, durationMs = 0;
    std::vector<int> types;
    if (int status = ParseChannelArgument(pos[1], &chan)) return status;
    if (!ParseTypes(ctx.args.Value("--types", "101,102,103"), &types))
        return UsageError("--types: trap types 101-103, separated by commas");
    if (ctx.args.Has("--interval") && !ParseUnsigned(ctx.args.Value("--interval"), &intervalMs))
        return UsageError("--interval: not milliseconds: " + ctx.args.Value("--interval"));
    if (ctx.args.Has("--count") && !ParseUnsigned(ctx.args.Value("--count"), &count))
        return UsageError("--count: not a number: " + ctx.args.Value("--count"));
    if (ctx.args.Has("--duration") && !ParseUnsigned(ctx.args.Value("--duration"), &durationMs))
        return UsageError("--duration: not milliseconds: " + ctx.args.Value("--duration"));
    // Without named options every trap port is set with an all-zero block; with them, all chosen
    // types share the same settings.
    std::vector<uint8_t> settings(QXTRAPPORT_SETTINGS_SIZE, 0);
    if (HasNamedTrapPortSettings(ctx.args)) {
        std::string error;
        if (!NamedTrapPortSettings(ctx.args, &settings, &error)) return UsageError(error);
    }
    const bool noStatus = ctx.args.Has("--no-status");

    // Locals are destroyed in reverse order, so an early return from here on disposes of the
    // channel first, then the window, then the library.
    Library library;
    if (int status = StartLibrary(&library)) return status;
    MessageWindow window;  // outlives the channel that posts to it
    if (!window.Valid()) {
        std::fprintf(stderr, "qxcli: cannot create the trap window (error %lu)\n", GetLastError());
        return kExitFailed;
    }
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[0], chan)) return status;
    for (int type : types) {
        int result =
            Shown("VQXSetTrapPort", VQXSetTrapPort(channel.Handle(), type, settings.data()));
        if (result != 0) return ReportFailure("VQXSetTrapPort", result);
        QXTRAPWINDOWSETTING setting = {1, window.Handle()};
        result = Shown("VQXSetOption(QXOPT_TRAP_WINDOW)",
                       VQXSetOption(channel.Handle(), QXOPT_TRAP_WINDOW(type), &setting));
        if (result != 0) return ReportFailure("VQXSetOption(QXOPT_TRAP_WINDOW)", result);
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    Say("Watching channel %lu of \"%s\" (traps %s%s); Ctrl+C ends\n", chan, pos[0].c_str(),
        ctx.args.Value("--types", "101,102,103").c_str(), noStatus ? "" : ", status");
    std::fflush(stdout);

    Watch watch(channel.Handle(), count);
    const DWORD start = GetTickCount();
    // Due at once, so the current status is reported before any waiting.
    DWORD nextPoll = start;
    while (!watch.Done() && g_interrupted == 0) {
        const DWORD now = GetTickCount();
        // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFF00 and now
        // 0x00000100 give 512 ms.
        if (durationMs != 0 && now - start >= durationMs) break;
        // The signed difference tells before from after across a wrap as well: 1 ms early gives
        // -1, so no poll yet.
        if (!noStatus && static_cast<LONG>(now - nextPoll) >= 0) {
            if (int status = watch.PollStatus()) return status;
            nextPoll = now + intervalMs;
            // Checks the count, the interrupt and the duration again before waiting.
            continue;
        }
        // The poll is not due here, so the difference is positive. With 700 ms left the wait is
        // cut to 200; with 100 left it is 100.
        DWORD wait = noStatus ? 200 : nextPoll - now;
        if (wait > 200) wait = 200;  // keeps Ctrl+C and the duration prompt
        MSG msg;
        DWORD elapsed = 0;
        // wParam carries the trap type. A wait that ends without a message just starts the next
        // round.
        if (window.WaitFor(QXM_TRAP, channel.Handle(), wait, &msg, &elapsed)) {
            if (int status = watch.TakeTraps(static_cast<int>(msg.wParam))) return status;
        }
    }
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    // Count reached, duration over and interrupt all end here, so the exit code is that of closing
    // the channel.
    return CloseChannel(&channel);
}

}  // namespace qxcli
