// A control pipe of a core process (the simulator's "\\.\pipe\zirovu-sim",
// zirovu-core's "\\.\pipe\zirovu-core"): one command per connection. The
// client writes one line; the process answers "<length>\n" followed by that
// many bytes of reply text and waits for the client to close its end. All
// pipe I/O is overlapped and also waits for the stop event, and a client gets
// 5 s to send its command and to close, so that one that does neither can
// neither keep the process from ending nor block the clients after it. The
// pipe has default security: only its owner's account may use it.
//
// Thread safety: Start and Stop from one thread; the handler runs on the
// channel's own thread, one command at a time.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "common/ScopedHandle.h"

namespace zirovu::core {

constexpr char kControlPipeName[] = "\\\\.\\pipe\\zirovu-sim";
constexpr char kCorePipeName[] = "\\\\.\\pipe\\zirovu-core";

class ControlChannel {
  public:
    using Handler = std::function<std::string(const std::string& command)>;

    ControlChannel() = default;
    ~ControlChannel() { Stop(); }
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Creates the pipe and starts serving. Returns false when the pipe
    // cannot be made, for instance because another process has it.
    bool Start(Handler handler, const char* pipeName = kControlPipeName);
    // Ends the channel's thread; a command being run is finished first.
    void Stop();

    // Sends one command to the process that serves the pipe. Returns true
    // iff a reply came back (*reply).
    static bool Send(const std::string& command, std::string* reply,
                     const char* pipeName = kControlPipeName);

  private:
    void Serve(HANDLE first);
    void Converse(HANDLE pipe);
    // Runs one overlapped operation to its end. Returns true iff it
    // succeeded within timeoutMs and before the stop event; *done gets the
    // bytes moved.
    bool Finish(HANDLE pipe, BOOL started, OVERLAPPED* ov, DWORD* done, DWORD timeoutMs);
    bool ReadSome(HANDLE pipe, char* buffer, DWORD size, DWORD* got);
    bool WriteAll(HANDLE pipe, const std::string& data);
    HANDLE MakeInstance(bool first) const;

    std::string m_pipeName;

    Handler m_handler;
    ScopedHandle m_stop;  // manual-reset: set by Stop
    ScopedHandle m_io;    // manual-reset: completion of the operation in progress
    std::thread m_thread;
};

}  // namespace zirovu::core
