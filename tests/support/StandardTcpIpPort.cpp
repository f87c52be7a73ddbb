/*
 * Keeps one registry key for the object's lifetime and fills it through setters that return the
 * object, so calls chain and a later write of the same value name wins.
 */
#include "StandardTcpIpPort.h"

#include <utility>

namespace zirovu::test {

// A key of that name that already exists is opened with its old values kept, not emptied.
StandardTcpIpPort::StandardTcpIpPort(std::string name) : m_name(std::move(name)) {
    ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, Path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &m_key, nullptr);
}

StandardTcpIpPort::~StandardTcpIpPort() {
    // Closed first, because a key with an open handle is only marked for deletion.
    if (m_key != nullptr) ::RegCloseKey(m_key);
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, Path().c_str());
}

// The size counts the terminating NUL, as REG_SZ expects: "abc" is stored as 4 bytes.
StandardTcpIpPort& StandardTcpIpPort::Text(const char* value, const std::string& text) {
    ::RegSetValueExA(m_key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
    return *this;
}

StandardTcpIpPort& StandardTcpIpPort::Dword(const char* value, DWORD n) {
    ::RegSetValueExA(m_key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    return *this;
}

StandardTcpIpPort& StandardTcpIpPort::Raw(const std::string& host, uint16_t port, bool snmp) {
    return Common(host, 1, port, "", snmp);
}

StandardTcpIpPort& StandardTcpIpPort::Lpr(const std::string& host, uint16_t port,
                                          const std::string& queue, bool snmp) {
    // Added after the shared values, so Raw ports never get it from here.
    return Common(host, 2, port, queue, snmp).Dword("Byte Count", 1);
}

StandardTcpIpPort& StandardTcpIpPort::Common(const std::string& host, DWORD protocol, uint16_t port,
                                             const std::string& queue, bool snmp) {
    Text("HostName", host).Text("IPAddress", "").Dword("Protocol", protocol);
    Dword("PortNumber", port).Dword("Version", 2).Dword("Double Spool", 0);
    Text("Queue", queue).Dword("SNMP Enabled", snmp ? 1 : 0);
    // Written even when snmp is false; only "SNMP Enabled" differs then.
    return Text("SNMP Community", "public").Dword("SNMP Index", 1);
}

std::string StandardTcpIpPort::Path() const {
    return std::string(kPortsKey) + "\\" + m_name;
}

}  // namespace zirovu::test
