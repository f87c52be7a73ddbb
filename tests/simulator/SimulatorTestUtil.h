// Requests as the library builds them (with its own codec), for the tests
// that check the simulator's answers byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CPacketWriter.h"

namespace zirovu::test::request {

// Copies the bytes out, because each builder's writer is a local that is gone when the builder
// returns.
inline std::vector<uint8_t> Of(const CPacketWriter& w) {
    return std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length());
}

// The pid, "BasicApi" and firstStart show up again in the simulator's log and in its "clients"
// reply, so tests pass their own values to find them there.
inline std::vector<uint8_t> Initialize(uint32_t pid = 1234, uint32_t firstStart = 0) {
    CPacketWriter w;
    w.BuildInitialize(pid, "BasicApi", firstStart);
    return Of(w);
}

// The simulator does not answer a release, so send it with Send and not with Ask, which is for
// requests that have an answer.
inline std::vector<uint8_t> Release() {
    CPacketWriter w;
    w.BuildRelease();
    return Of(w);
}

inline std::vector<uint8_t> Resolve(const std::string& name) {
    CPacketWriter w;
    w.BuildResolvePrinter(1234, name.c_str());
    return Of(w);
}

inline std::vector<uint8_t> DeviceId(const std::string& printer) {
    CPacketWriter w;
    w.BuildGetDeviceID(printer.c_str());
    return Of(w);
}

inline std::vector<uint8_t> Channels(const std::string& printer) {
    CPacketWriter w;
    w.BuildGetAvailableChannel(printer.c_str());
    return Of(w);
}

inline std::vector<uint8_t> Status(const std::string& printer, uint32_t chan) {
    CPacketWriter w;
    w.BuildGetStatus(printer.c_str(), chan);
    return Of(w);
}

// The data goes in by pointer and size, so zero bytes inside it are kept, while the printer name
// ends at its first zero byte.
inline std::vector<uint8_t> Send(const std::string& printer, const std::string& data, uint32_t chan,
                                 uint32_t handle) {
    CPacketWriter w;
    w.BuildSend(printer.c_str(), reinterpret_cast<const uint8_t*>(data.data()),
                static_cast<int32_t>(data.size()), chan, handle);
    return Of(w);
}

// A block of 44 consecutive byte values, wrapping at 256. Seed 0x10 gives 0x10 to 0x3B and seed
// 0x40 gives 0x40 to 0x6B, so two such blocks share no byte and a swap or shift shows in a
// comparison.
inline std::vector<uint8_t> Settings(uint8_t seed) {
    std::vector<uint8_t> s(44);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(seed + i);
    return s;
}

inline std::vector<uint8_t> SetTrapPort(uint32_t handle, const std::string& provider,
                                        const std::string& printer, uint32_t trapType,
                                        const std::vector<uint8_t>& settings) {
    CPacketWriter w;
    w.BuildSetTrapPort(handle, provider.c_str(), printer.c_str(), trapType, settings.data(),
                       static_cast<int32_t>(settings.size()), "");
    return Of(w);
}

inline std::vector<uint8_t> GetTrapPort(uint32_t handle, const std::string& provider,
                                        const std::string& printer) {
    CPacketWriter w;
    w.BuildGetTrapPort(handle, provider.c_str(), printer.c_str());
    return Of(w);
}

}  // namespace zirovu::test::request
