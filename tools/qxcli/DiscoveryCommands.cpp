// deviceid and channels: the two questions asked before a channel is opened.
#include <cstdio>
#include <cstring>
#include <vector>

#include "CommandSupport.h"
#include "Output.h"
#include "zIROVU.h"

namespace qxcli {

int RunDeviceId(const Context& ctx) {
    const std::string& printer = ctx.args.Positional()[0];
    Library library;
    if (int status = StartLibrary(&library)) return status;

    std::vector<uint8_t> id;
    int length = 0;
    int result = CallWithSize("VQXGetDeviceID", &id, &length, [&](uint8_t* buf, int* len) {
        return VQXGetDeviceID(ctx.nameType, printer.c_str(), buf, len);
    });
    if (result < 0) return ReportFailure("VQXGetDeviceID", result);

    size_t count = static_cast<size_t>(length);
    if (JsonOutput()) {
        const nlohmann::json j = {{"printer", printer},
                                  {"deviceId", DeviceIdJson(id.data(), count)}};
        std::printf("%s\n", j.dump().c_str());
        return kExitOk;
    }
    std::printf("Device ID of \"%s\" (%u bytes)\n", printer.c_str(),
                static_cast<unsigned int>(count));
    std::printf("  %s\n", Printable(id.data(), count).c_str());
    std::vector<DeviceIdField> fields = SplitDeviceId(id.data(), count);
    size_t width = 0;
    for (const DeviceIdField& f : fields) width = f.first.size() > width ? f.first.size() : width;
    for (const DeviceIdField& f : fields) {
        if (f.first.empty()) {
            std::printf("  %-*s  %s\n", static_cast<int>(width), "", f.second.c_str());
        } else {
            std::printf("  %-*s  %s\n", static_cast<int>(width) + 1, (f.first + ":").c_str(),
                        f.second.c_str());
        }
    }
    return kExitOk;
}

int RunChannels(const Context& ctx) {
    const std::string& printer = ctx.args.Positional()[0];
    Library library;
    if (int status = StartLibrary(&library)) return status;

    std::vector<uint8_t> list;
    int length = 0;
    int result =
        CallWithSize("VQXGetAvailableChannel", &list, &length, [&](uint8_t* buf, int* len) {
            return VQXGetAvailableChannel(ctx.nameType, printer.c_str(),
                                          reinterpret_cast<QXCHANNELINFO*>(buf), len);
        });
    if (result < 0) return ReportFailure("VQXGetAvailableChannel", result);

    if (JsonOutput()) {
        nlohmann::json channels = nlohmann::json::array();
        for (int i = 0; i < result && static_cast<size_t>(i + 1) * 8 <= list.size(); ++i) {
            QXCHANNELINFO entry;
            std::memcpy(&entry, list.data() + static_cast<size_t>(i) * sizeof entry, sizeof entry);
            channels.push_back(ChannelJson(entry.chan, entry.mode));
        }
        const nlohmann::json j = {{"printer", printer}, {"channels", channels}};
        std::printf("%s\n", j.dump().c_str());
        return kExitOk;
    }
    std::printf("Channels of \"%s\" (%d)\n", printer.c_str(), result);
    if (result > 0) std::printf("  %-8s %-7s %s\n", "CHANNEL", "MODE", "OFFERS");
    for (int i = 0; i < result && static_cast<size_t>(i + 1) * 8 <= list.size(); ++i) {
        QXCHANNELINFO entry;
        std::memcpy(&entry, list.data() + static_cast<size_t>(i) * sizeof entry, sizeof entry);
        std::printf("  %-8lu 0x%04x  %s%s\n", entry.chan, entry.mode, ModeWords(entry.mode).c_str(),
                    entry.chan == QXCHANNEL_SPOOL ? "  (spool channel)" : "");
    }
    return kExitOk;
}

}  // namespace qxcli
