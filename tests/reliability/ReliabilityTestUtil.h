// Helpers of the reliability tests: a watchdog that ends a hung test process
// with a message, packet bytes built by hand, waits on conditions and trace
// lines, the library's own mailbox as a hostile process can reach it, and a
// process that dies holding a mailbox's mutex.
//
// Every test here holds the ctest lock "machine" (registry, simulator).
//
// Thread safety: TestWatchdog may be stepped from any thread; the rest
// belongs to the test thread unless a comment says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScopedHandle.h"
#include "TraceCapture.h"

namespace zirovu::test {

// Ends this process when it is still running after `seconds`: a test that
// hangs must say so itself, well before ctest's time-out, and name the step
// it hung in. Stopped (and its thread joined) on destruction.
class TestWatchdog {
  public:
    TestWatchdog(std::string what, DWORD seconds);
    ~TestWatchdog();
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

    // Names the step the test is in, for the message.
    void Step(const std::string& step);

  private:
    static DWORD WINAPI Run(void* self);
    std::string m_what;
    DWORD m_ms;
    CRITICAL_SECTION m_cs;
    std::string m_step;
    ScopedHandle m_done;
    ScopedHandle m_thread;
};

// A packet written field by field, little-endian.
class PacketBytes {
  public:
    PacketBytes& U32(uint32_t v);
    PacketBytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    PacketBytes& Raw(const std::vector<uint8_t>& bytes);
    PacketBytes& Text(const std::string& text);    // the characters and a NUL
    PacketBytes& Name16(const std::string& name);  // exactly 16 bytes, zero padded
    PacketBytes& Fill(size_t n, uint8_t value);
    const std::vector<uint8_t>& Get() const { return m_bytes; }
    operator const std::vector<uint8_t>&() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
};

// Lower-case hex of bytes ("-" for none), as the simulator's commands take it.
std::string HexOf(const std::vector<uint8_t>& bytes);

// Returns true iff condition() holds within timeoutMs (polled every 5 ms).
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 10000);
// Returns true iff some trace text since the capture's mark contains `part`
// within timeoutMs.
bool WaitForTrace(const TraceCapture& trace, const std::string& part, DWORD timeoutMs = 10000);

// The number of handles this process has open. GetProcessHandleCount where
// the system gives it; Wine answers 0 there, so then every handle value up
// to 0x4000 is tried (Wine hands out the lowest free values).
DWORD OpenHandleCount();
// The open handle values (by trying them, as above) and, for a failure
// message, the kind and name of each ("Event \\BaseNamedObjects\\x").
std::vector<ULONG_PTR> OpenHandleValues();
std::string DescribeHandle(ULONG_PTR value);

// The library's own mailbox as any process of the machine can reach it.
namespace own_mailbox {

// Appends one raw record (transport header and all, or any bytes) as a
// writer would. Returns true iff it was written.
bool WriteRecord(const std::string& receiver, const std::vector<uint8_t>& record);

// Under the mailbox's mutex, lets `scribble` change the segment (its view
// and size), then sets the mailbox event so that the owner looks at it when
// `wake` is true. Returns true iff the mailbox could be opened.
bool Scribble(const std::string& receiver,
              const std::function<void(uint8_t* view, uint32_t total)>& scribble, bool wake);

}  // namespace own_mailbox

// reliability_peer.exe holding a mailbox's mutex for one test; Kill()
// ends it inside the lock, so that the mutex is abandoned.
class MutexHolder {
  public:
    MutexHolder() = default;
    ~MutexHolder() { Kill(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    // Starts the peer in `mode` (see reliability_peer.cpp) on the mailbox of
    // `receiver`. Returns true iff it holds the mutex within 10 s.
    bool Start(const std::string& mode, const std::string& receiver);
    // Terminates it and waits for its end.
    void Kill();

  private:
    ChildProcess m_child;
};

// The transport header in front of a message, as the endpoint writes it.
std::vector<uint8_t> TransportRecord(uint32_t kind, const std::string& from, uint32_t id,
                                     uint32_t lengthField, const std::vector<uint8_t>& data);

}  // namespace zirovu::test
