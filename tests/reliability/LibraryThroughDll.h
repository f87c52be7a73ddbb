// A fixture that connects zIROVU.dll to a core-service simulator of its own,
// with short time-outs, and a watchdog that ends the test process when a
// case hangs. Each test case is a process of its own, so the library's
// settings and connection are fresh per case.
//
// Tests that use it hold the ctest lock "machine" (registry, simulator).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "ReliabilityTestUtil.h"
#include "Simulator.h"

namespace zirovu::test {

// zIROVU.dll connected to a simulator of its own, with short time-outs.
class LibraryThroughDll : public ::testing::Test {
  protected:
    static constexpr DWORD kRequestTimeoutMs = 1500;

    explicit LibraryThroughDll(std::string config = Simulator::DefaultConfig());
    void SetUp() override;
    void TearDown() override;

    // Extra simulator arguments for the case.
    virtual std::vector<std::string> SimulatorArgs() { return {}; }
    // Time-out of requests that wait for an answer (RequestTimeoutLong).
    virtual DWORD RequestTimeout() { return kRequestTimeoutMs; }

    // Starts the simulator (again) and waits until it serves.
    bool StartSimulator();
    // The library's own receiver name ("Requester%08X").
    const std::string& OwnReceiver() const { return own_; }

    // Opens channel 2 of the laser printer (echo, modes receive|send|status).
    int OpenLaser();
    // Receives one item from the channel (the bytes), or fails the test.
    std::vector<uint8_t> ReceiveOne(int handle, DWORD timeoutMs = 5000);
    // A round of calls that a working library answers: the laser's device ID,
    // a send on a fresh channel and its echo, the channel's status.
    void ExpectLibraryWorks(const std::string& when);

    TestWatchdog watchdog_;
    RegistrySettings registry_;  // restored after the simulator has stopped
    Simulator sim_;
    bool initialized_ = false;

  private:
    std::string own_;
};

}  // namespace zirovu::test
