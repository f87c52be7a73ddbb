// The simulator's control pipe "\\.\pipe\zirovu-sim": one command per
// connection. The client writes one line; the simulator answers
// "<length>\n" followed by that many bytes of reply text and waits for the
// client to close its end.
//
// Thread safety: Start and Stop from one thread; the handler runs on the
// channel's own thread, one command at a time.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zirovu::sim {

constexpr char kControlPipeName[] = "\\\\.\\pipe\\zirovu-sim";

class ControlChannel {
  public:
    using Handler = std::function<std::string(const std::string& command)>;

    ControlChannel() = default;
    ~ControlChannel() { Stop(); }
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Creates the pipe and starts serving. Returns false when the pipe
    // cannot be made, for instance because another simulator has it.
    bool Start(Handler handler);
    void Stop();

    // Sends one command to the simulator that serves the pipe. Returns true
    // iff a reply came back (*reply).
    static bool Send(const std::string& command, std::string* reply);

  private:
    void Serve();
    void Converse(HANDLE pipe);
    static HANDLE MakeInstance(bool first);

    Handler m_handler;
    HANDLE m_first = INVALID_HANDLE_VALUE;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace zirovu::sim
