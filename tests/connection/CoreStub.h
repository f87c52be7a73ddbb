// Test side of core_stub.exe, the stand-in for the core service's executable:
// installs copies of it under chosen file names, tells the copies (through
// the environment the library passes on) how to behave, reads back which
// program was started with which command line, and ends every copy that was
// started when it goes out of scope.
//
// Also offers the core service's named objects to a test directly, so that
// the activity checks can be met without any process.
//
// Tests that use it must hold the ctest lock "machine".
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace zirovu::test {

class CoreStub {
  public:
    struct Start {
        DWORD pid = 0;
        std::string module;       // the program that ran
        std::string commandLine;  // exactly as it received it
    };

    // mode: "exit" or "receiver" (see core_stub.cpp).
    explicit CoreStub(const std::string& mode = "exit");
    ~CoreStub();
    CoreStub(const CoreStub&) = delete;
    CoreStub& operator=(const CoreStub&) = delete;

    // Copies core_stub.exe into the test's directory under fileName and
    // returns its full path ("" on failure).
    std::string Install(const std::string& fileName);
    // The test's directory.
    const std::string& Directory() const { return m_dir.Path(); }

    // Every start noted so far.
    std::vector<Start> Starts() const;
    // Returns true iff at least `count` starts are noted within timeoutMs.
    bool WaitForStarts(size_t count, DWORD timeoutMs) const;

    // Ends every started copy (quit event, then TerminateProcess).
    void EndAll();

  private:
    std::string m_mode;
    TempDirectory m_dir;
    std::string m_log;
    std::vector<std::string> m_installed;
    HANDLE m_quit = nullptr;
};

// The core service's named objects, made by the test itself.
class FakeCoreObjects {
  public:
    FakeCoreObjects() = default;
    ~FakeCoreObjects();
    FakeCoreObjects(const FakeCoreObjects&) = delete;
    FakeCoreObjects& operator=(const FakeCoreObjects&) = delete;

    // The receiver "CoreService" exists (its mailbox mutex).
    bool CreateReceiver();
    // The local-session event, signalled or not.
    bool CreateLocalSessionEvent(bool signalled);
    void Close();

  private:
    HANDLE m_receiver = nullptr;
    HANDLE m_localSession = nullptr;
};

// Holds the bootable mutex (or another shared mutex of the core service) on
// a thread of its own (a mutex held by the waiting thread itself would be
// re-entered, not waited for).
class BootableMutexHolder {
  public:
    explicit BootableMutexHolder(const char* name = "VarnoBidirectionalService_BootableMutex");
    ~BootableMutexHolder();  // releases the mutex and ends the thread
    BootableMutexHolder(const BootableMutexHolder&) = delete;
    BootableMutexHolder& operator=(const BootableMutexHolder&) = delete;

    // Returns true iff the thread holds the mutex.
    bool Held() const { return m_held; }

  private:
    static DWORD WINAPI Run(void* self);
    std::string m_name;
    HANDLE m_thread = nullptr;
    HANDLE m_acquired = nullptr;
    HANDLE m_release = nullptr;
    bool m_held = false;
};

// Full name of a shared (mode 1) mutex or event, as the library builds it.
std::string SharedObjectName(const char* name);

}  // namespace zirovu::test
