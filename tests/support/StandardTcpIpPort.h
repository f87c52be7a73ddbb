// One Standard TCP/IP port of the test prefix, its settings written where
// Windows' port monitor keeps them (HKLM\...\Monitors\Standard TCP/IP
// Port\Ports\<name>): Wine has no such monitor, so a test writes the values
// the Add Printer wizard would. The key is deleted when the object goes.
//
// Tests that use it must hold the ctest lock "machine": the prefix's
// registry is shared by every process of the Wine prefix.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zirovu::test {

class StandardTcpIpPort {
  public:
    static constexpr char kPortsKey[] =
        "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";

    explicit StandardTcpIpPort(std::string name);
    ~StandardTcpIpPort();
    StandardTcpIpPort(const StandardTcpIpPort&) = delete;
    StandardTcpIpPort& operator=(const StandardTcpIpPort&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    StandardTcpIpPort& Text(const char* value, const std::string& text);
    StandardTcpIpPort& Dword(const char* value, DWORD n);
    // A RAW port as the Add Printer wizard writes it.
    StandardTcpIpPort& Raw(const std::string& host, uint16_t port, bool snmp);
    // An LPR port as the wizard writes it (Protocol 2, the queue name, byte
    // counting on).
    StandardTcpIpPort& Lpr(const std::string& host, uint16_t port, const std::string& queue,
                           bool snmp);

  private:
    std::string Path() const;
    StandardTcpIpPort& Common(const std::string& host, DWORD protocol, uint16_t port,
                              const std::string& queue, bool snmp);

    std::string m_name;
    HKEY m_key = nullptr;
};

}  // namespace zirovu::test
