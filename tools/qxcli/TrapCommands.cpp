// trapport and trapdata: trap registrations of a channel and the traps
// that arrive for them.
#include <cstdio>
#include <vector>

#include "Bytes.h"
#include "CommandSupport.h"
#include "FormatView.h"
#include "MessageWindow.h"
#include "TrapPortOptions.h"
#include "zIROVU.h"

namespace qxcli {
namespace {

const unsigned long kDefaultWaitMs = 5000;

// Like the other helpers here, returns 0 to go on and otherwise the exit status, its message
// already printed. Callers rely on this in "if (int status = ...) return status".
int ParseTrapType(const std::string& text, int* type) {
    if (!ParseInt(text, type)) return UsageError("not a trap type: " + text);
    return kExitOk;
}

int ParseSettings(const std::string& option, const std::string& hex,
                  std::vector<uint8_t>* settings) {
    std::string error;
    if (!ParseHex(hex, settings, &error)) return UsageError(option + ": " + error);
    // VQXSetTrapPort gets only a pointer and no length, so the size has to be exact before the
    // settings reach it.
    if (settings->size() != QXTRAPPORT_SETTINGS_SIZE) {
        return UsageError(option + ": the trap-port settings are " +
                          std::to_string(QXTRAPPORT_SETTINGS_SIZE) + " bytes, not " +
                          std::to_string(settings->size()));
    }
    return kExitOk;
}

// The settings of --hex (or --settings) or of the named options; one kind only.
int SettingsOfCommand(const Context& ctx, const char* hexOption, std::vector<uint8_t>* settings) {
    const bool named = HasNamedTrapPortSettings(ctx.args);
    if (named && ctx.args.Has(hexOption)) {
        return UsageError(std::string("give ") + hexOption + " or the named settings, not both");
    }
    if (ctx.args.Has(hexOption))
        return ParseSettings(hexOption, ctx.args.Value(hexOption), settings);
    if (!named) return kExitOk;
    std::string error;
    if (!NamedTrapPortSettings(ctx.args, settings, &error)) return UsageError(error);
    return kExitOk;
}

int RegisterTrapType(int handle, int type, const std::vector<uint8_t>& settings) {
    int result = Shown("VQXSetTrapPort", VQXSetTrapPort(handle, type, settings.data()));
    if (result != 0) return ReportFailure("VQXSetTrapPort", result);
    Say("Registered trap type %d on handle %d\n", type, handle);
    return kExitOk;
}

int ListTrapPorts(int handle, bool raw, const std::string& printer, unsigned long chan) {
    std::vector<uint8_t> records;
    int length = 0;
    int result = CallWithSize("VQXGetTrapPort", &records, &length, [&](uint8_t* buf, int* len) {
        return VQXGetTrapPort(handle, buf, len);
    });
    if (result < 0) return ReportFailure("VQXGetTrapPort", result);
    if (JsonOutput()) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < result; ++i) {
            const size_t offset = static_cast<size_t>(i) * QXTRAPPORT_RECORD_SIZE;
            if (offset + QXTRAPPORT_RECORD_SIZE > records.size()) break;
            nlohmann::json fields;
            const bool decoded = !raw && TrapPortRecordJson(records.data() + offset,
                                                            QXTRAPPORT_RECORD_SIZE, &fields);
            list.push_back(
                BlockJson(records.data() + offset, QXTRAPPORT_RECORD_SIZE, decoded, fields));
        }
        PrintJson({{"printer", printer}, {"chan", chan}, {"trapPorts", list}});
        return kExitOk;
    }
    std::printf("Trap-port records: %d\n", result);
    if (result == 0) {
        std::printf(
            "  (registrations belong to the process that made them and end with it: a new\n"
            "   qxcli process has none of another's; trapport set registers and lists in one)\n");
    }
    for (int i = 0; i < result; ++i) {
        size_t offset = static_cast<size_t>(i) * QXTRAPPORT_RECORD_SIZE;
        if (offset + QXTRAPPORT_RECORD_SIZE > records.size()) break;
        std::string readable;
        if (!raw) {
            FormatTrapPortRecord(records.data() + offset, QXTRAPPORT_RECORD_SIZE, "    ",
                                 &readable);
        }
        PrintBlock("  record " + std::to_string(i + 1), records.data() + offset,
                   QXTRAPPORT_RECORD_SIZE, readable);
    }
    return kExitOk;
}

// Names the window that is to receive the notifications for this trap type on this handle. The
// type is part of the option number, so each type is set separately.
int SetTrapWindow(int handle, int type, HWND hwnd) {
    QXTRAPWINDOWSETTING setting = {1, hwnd};
    int result = Shown("VQXSetOption(QXOPT_TRAP_WINDOW)",
                       VQXSetOption(handle, QXOPT_TRAP_WINDOW(type), &setting));
    if (result != 0) return ReportFailure("VQXSetOption(QXOPT_TRAP_WINDOW)", result);
    return kExitOk;
}

}  // namespace

int RunTrapPort(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    const std::string& action = pos[0];
    bool set = action == "set";
    if (!set && action != "get") return UsageError("trapport needs \"set\" or \"get\"");
    if (pos.size() != (set ? 4u : 3u)) {
        return UsageError(set ? "usage: qxcli trapport set <printer> <chan> <type> --hex <44 bytes>"
                              : "usage: qxcli trapport get <printer> <chan>");
    }
    unsigned long chan = 0;
    int type = 0;
    std::vector<uint8_t> settings;
    if (int status = ParseChannelArgument(pos[2], &chan)) return status;
    if (set) {
        if (int status = ParseTrapType(pos[3], &type)) return status;
        if (!ctx.args.Has("--hex") && !HasNamedTrapPortSettings(ctx.args)) {
            return UsageError(
                "trapport set needs --hex <44 bytes> or named settings (--poll, ...)");
        }
        if (int status = SettingsOfCommand(ctx, "--hex", &settings)) return status;
    }

    Library library;
    if (int status = StartLibrary(&library)) return status;
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[1], chan)) return status;
    if (set) {
        if (int status = RegisterTrapType(channel.Handle(), type, settings)) return status;
    }
    if (int status = ListTrapPorts(channel.Handle(), ctx.args.Has(kRawFlag), pos[1], chan))
        return status;
    return CloseChannel(&channel);
}

int RunTrapData(const Context& ctx) {
    const std::vector<std::string>& pos = ctx.args.Positional();
    unsigned long chan = 0;
    int type = 0;
    unsigned long waitMs = kDefaultWaitMs;
    std::vector<uint8_t> settings(QXTRAPPORT_SETTINGS_SIZE, 0);
    if (int status = ParseChannelArgument(pos[1], &chan)) return status;
    if (int status = ParseTrapType(pos[2], &type)) return status;
    if (ctx.args.Has("--wait") && !ParseTimeout(ctx.args.Value("--wait"), &waitMs)) {
        return UsageError("not a time in milliseconds: " + ctx.args.Value("--wait"));
    }
    if (int status = SettingsOfCommand(ctx, "--settings", &settings)) return status;

    Library library;
    if (int status = StartLibrary(&library)) return status;
    MessageWindow window;  // outlives the channel that posts to it
    if (!window.Valid()) {
        std::fprintf(stderr, "qxcli: cannot create the trap window (error %lu)\n", GetLastError());
        return kExitFailed;
    }
    Channel channel;
    if (int status = OpenChannel(ctx, &channel, pos[0], chan)) return status;
    if (int status = RegisterTrapType(channel.Handle(), type, settings)) return status;
    if (int status = SetTrapWindow(channel.Handle(), type, window.Handle())) return status;

    if (waitMs > 0) {
        Say("Waiting up to %lu ms for QXM_TRAP\n", waitMs);
        MSG msg;
        DWORD elapsed = 0;
        if (window.WaitFor(QXM_TRAP, channel.Handle(), waitMs, &msg, &elapsed)) {
            Say("QXM_TRAP (type %u) arrived after %lu ms\n", static_cast<unsigned int>(msg.wParam),
                elapsed);
        } else {
            Say("No QXM_TRAP within %lu ms\n", waitMs);
        }
    }
    std::vector<uint8_t> data;
    int length = 0;
    int result = CallWithSize("VQXGetTrapData", &data, &length, [&](uint8_t* buf, int* len) {
        return VQXGetTrapData(channel.Handle(), type, buf, len);
    });
    if (result < 0) return ReportFailure("VQXGetTrapData", result);
    const size_t count = static_cast<size_t>(result);
    std::string readable;
    if (JsonOutput()) {
        nlohmann::json fields;
        const bool decoded =
            !ctx.args.Has(kRawFlag) && TrapDataJson(type, data.data(), count, &fields);
        PrintJson({{"printer", pos[0]},
                   {"chan", chan},
                   {"trapType", type},
                   {"trap", BlockJson(data.data(), count, decoded, fields)}});
        return CloseChannel(&channel);
    }
    if (!ctx.args.Has(kRawFlag)) FormatTrapData(type, data.data(), count, "  ", &readable);
    PrintBlock("Trap data of type " + std::to_string(type), data.data(), count, readable);
    return CloseChannel(&channel);
}

}  // namespace qxcli
