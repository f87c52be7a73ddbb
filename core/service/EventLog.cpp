#include "core/service/EventLog.h"

#include "common/UniqueHandle.h"
#include "core/service/SystemError.h"

namespace zirovu::service {

namespace {

constexpr char kApplicationLog[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

WORD ReportType(EventType type) {
    switch (type) {
        case EventType::kWarning:
            return EVENTLOG_WARNING_TYPE;
        case EventType::kError:
            return EVENTLOG_ERROR_TYPE;
        default:
            return EVENTLOG_INFORMATION_TYPE;
    }
}

}  // namespace

WindowsEventLog::WindowsEventLog(const std::string& source)
    : m_log(::RegisterEventSourceA(nullptr, source.c_str())) {}

WindowsEventLog::~WindowsEventLog() {
    if (m_log != nullptr) ::DeregisterEventSource(m_log);
}

void WindowsEventLog::Report(EventType type, uint32_t id, const std::string& text) {
    if (m_log == nullptr) return;
    const char* strings[] = {text.c_str()};
    ::ReportEventA(m_log, ReportType(type), 0, id, nullptr, 1, 0, strings, nullptr);
}

std::string EventSourceKey(const std::string& name) {
    return kApplicationLog + name;
}

bool RegisterServiceEventSource(const std::string& name, const std::string& messageFile,
                                std::string* error) {
    UniqueRegistryKey key;
    const std::string path = EventSourceKey(name);
    LONG rc =
        ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_WRITE, nullptr, key.Receive(), nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = ::RegSetValueExA(key.Get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(messageFile.c_str()),
                              static_cast<DWORD>(messageFile.size() + 1));
    }
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    if (rc == ERROR_SUCCESS) {
        rc = ::RegSetValueExA(key.Get(), "TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    if (rc != ERROR_SUCCESS) {
        *error = "cannot register the event source HKLM\\" + path + ": " +
                 SystemErrorText(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}

bool RemoveServiceEventSource(const std::string& name) {
    const LONG rc = ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey(name).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace zirovu::service
