// A test fixture that runs the core-service simulator and connects this
// process's API object to it, with short time-outs (and any other registry
// settings the test adds before the object reads them), and releases the
// connection and stops the simulator afterwards.
//
// The API object reads its configuration once, when it is first created,
// and lives until the process ends: every test case runs in a process of its
// own, so each case gets the settings it asks for.
//
// Tests that use it must hold the ctest lock "machine" (registry, simulator).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "RUVazav.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "TransportTypes.h"
#include "include/zIROVU.h"

namespace zirovu::test {

// A block laid out as the transport hands received packets to the handlers
// (the packet 44 bytes into its own heap block), so that a handler can take
// it over and release it with FreeReceived.
inline uint8_t* CopyAsReceived(const uint8_t* bytes, size_t length) {
    auto* block = static_cast<uint8_t*>(std::malloc(kTransportHeaderSize + length + 1));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, kTransportHeaderSize);
    if (length > 0) std::memcpy(block + kTransportHeaderSize, bytes, length);
    return block + kTransportHeaderSize;
}

inline uint8_t* CopyAsReceived(const std::vector<uint8_t>& bytes) {
    return CopyAsReceived(bytes.data(), bytes.size());
}

class LibraryAgainstSimulator : public ::testing::Test {
  protected:
    explicit LibraryAgainstSimulator(std::string config = Simulator::DefaultConfig())
        : sim_(std::move(config)) {}

    // Registry values the test wants before the API object is created.
    virtual void AddSettings(RegistrySettings&) {}

    void SetUp() override {
        registry_.UseShortTimeouts();
        AddSettings(registry_);
        ASSERT_TRUE(sim_.Start());
        api_ = RUVazav::GetApiInstance();
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->APIInitilaize(), 0);
        initialized_ = true;
    }

    void TearDown() override {
        if (initialized_) api_->APIRelease();
        sim_.Stop();
    }

    // Opens a channel of a printer named by its port.
    int32_t Open(const char* port, uint32_t chan) {
        return api_->APITOpenChannel(QXNAME_PORT, port, chan);
    }

    // The library's own receiver, where the simulator's notifications go.
    std::string OwnReceiver() { return api_->Requester().ReceiverName(); }

    // Hands a crafted packet to the receive handler, as the transport would.
    int32_t Deliver(uint32_t kind, const std::vector<uint8_t>& bytes, const char* from = "ProvX") {
        ReceivedPacket packet{};
        packet.kind = kind;
        packet.id = 0;
        std::strncpy(packet.from, from, sizeof(packet.from) - 1);
        packet.data = CopyAsReceived(bytes);
        packet.length = static_cast<uint32_t>(bytes.size());
        return api_->HandleMessage(HANDLER_RECEIVED, &packet);
    }

    RegistrySettings registry_;  // declared first: restored after the simulator stops
    Simulator sim_;
    RUVazav* api_ = nullptr;
    bool initialized_ = false;
};

}  // namespace zirovu::test
