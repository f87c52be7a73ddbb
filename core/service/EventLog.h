// The service's entries in the Windows event log: the Application log, with
// the service name as the event source. install registers the source
// (HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>, whose
// EventMessageFile is zirovu-core.exe: its message table turns every event
// id into its one text), uninstall removes it.
//
// What the service reports goes through an EventSink, so that the moments
// and texts of its entries can be checked without a real event log (Wine's
// ReportEvent only writes to Wine's debug channel and keeps nothing).
//
// Thread safety: a sink may be called from any thread; WindowsEventLog
// serialises nothing itself (ReportEvent is thread-safe).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zirovu::service {

enum class EventType { kInformation, kWarning, kError };

// Event ids, one per kind of entry (the message table has "%1" for each).
constexpr uint32_t kEventStarted = 1;               // serving, with its configuration
constexpr uint32_t kEventStopped = 2;               // the serve loop ended, with its exit code
constexpr uint32_t kEventConfigurationRefused = 3;  // "<file>:<line>: <fault>"
constexpr uint32_t kEventPrinterFailing = 4;        // a printer's requests keep failing

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void Report(EventType type, uint32_t id, const std::string& text) = 0;
};

// The event log of the machine, through RegisterEventSource and ReportEvent.
// A source that cannot be opened reports nothing (the service runs on).
class WindowsEventLog : public EventSink {
  public:
    explicit WindowsEventLog(const std::string& source);
    ~WindowsEventLog() override;
    WindowsEventLog(const WindowsEventLog&) = delete;
    WindowsEventLog& operator=(const WindowsEventLog&) = delete;

    void Report(EventType type, uint32_t id, const std::string& text) override;

  private:
    HANDLE m_log = nullptr;
};

// The registry key of the event source `name`.
std::string EventSourceKey(const std::string& name);

// Registers `name` as an event source of the Application log whose messages
// are in `messageFile`; false with the reason in *error.
bool RegisterServiceEventSource(const std::string& name, const std::string& messageFile,
                                std::string* error);

// Removes the event source; true also when there was none.
bool RemoveServiceEventSource(const std::string& name);

}  // namespace zirovu::service
