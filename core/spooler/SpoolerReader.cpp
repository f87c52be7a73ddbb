/*
 * Turns spooler records and port configuration into plain structs and picks a plan for serving a
 * port. Printer lookups ask for the buffer size first, then fetch level-2 records and copy their
 * strings out before the buffer goes. PlanSpoolerPort sorts a port by its name; where the name
 * settles nothing, it tries the port monitor, then the registry, and the first to answer fills the
 * settings. The readers that return bool write their output only on success, so a failed attempt
 * leaves nothing behind for the next.
 */
#include "core/spooler/SpoolerReader.h"

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <memory>

#include "common/UniqueHandle.h"

namespace zirovu::core::spooler {

namespace {

// The Standard TCP/IP port monitor's configuration record as XcvData
// "GetConfigInfo" returns it (tcpxcv.h, version 1).
struct ConfigInfoData1 {
    BYTE reserved[128];
    DWORD version;
};
// XcvDataW fills this block by byte offset, so field order, array sizes and the reserved gaps must
// stay as they are.
struct PortData1 {
    WCHAR portName[64];
    DWORD version;
    DWORD protocol;
    DWORD size;
    DWORD reserved;
    WCHAR hostAddress[49];
    WCHAR snmpCommunity[33];
    DWORD doubleSpool;
    WCHAR queue[33];
    WCHAR ipAddress[16];
    BYTE reserved2[540];
    DWORD portNumber;
    DWORD snmpEnabled;
    DWORD snmpDevIndex;
};

// Lets unique_ptr own a printer handle, so that early returns after a successful open still close
// it.
struct PrinterCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr) ::ClosePrinter(h);
    }
};
using PrinterHandle = std::unique_ptr<void, PrinterCloser>;

// Stops at the first NUL or at capacity, so a field filled to its last character is not read past
// its end. The first call only counts bytes, since one character may need more than one in the
// ANSI code page. A failed conversion gives an empty string.
std::string Narrow(const WCHAR* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    if (n == 0) return std::string();
    int bytes =
        ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), &out[0], bytes, nullptr,
                              nullptr);
    return out;
}

// The length -1 makes the count include the terminator, which the resize drops again: "LPT1:"
// gives n = 6 and a result of 5 characters. On failure the single placeholder character is
// dropped, leaving an empty string.
std::wstring Wide(const std::string& text) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

std::string Text(const char* s) {
    return s != nullptr ? std::string(s) : std::string();
}

// The record's pointers lead into the caller's buffer; copying here lets the result outlive it.
SpoolerPrinterInfo FromRecord(const PRINTER_INFO_2A& p) {
    SpoolerPrinterInfo info;
    info.name = Text(p.pPrinterName);
    info.portList = Text(p.pPortName);
    info.serverName = Text(p.pServerName);
    info.shareName = Text(p.pShareName);
    info.attributes = p.Attributes;
    return info;
}

// XcvData "GetConfigInfo": false where the spooler has no Standard TCP/IP
// port monitor for the port (Wine has none at all).
bool ReadThroughXcv(const std::string& port, TcpPortSettings* out) {
    std::wstring xcv = Wide(",XcvPort " + port);
    // An account without this right fails at the open, and ReadTcpPortSettings then turns to the
    // registry.
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE raw = nullptr;
    if (!::OpenPrinterW(&xcv[0], &raw, &defaults) || raw == nullptr) return false;
    PrinterHandle handle(raw);
    ConfigInfoData1 in = {};
    in.version = 1;
    PortData1 data = {};
    DWORD needed = 0, status = 0;
    wchar_t command[] = L"GetConfigInfo";
    // The return value covers the call itself and status the monitor's own result; data counts
    // only when both succeed.
    if (!::XcvDataW(raw, command, reinterpret_cast<BYTE*>(&in), sizeof in,
                    reinterpret_cast<BYTE*>(&data), sizeof data, &needed, &status) ||
        status != ERROR_SUCCESS)
        return false;
    TcpPortSettings s;
    s.hostName = Narrow(data.hostAddress, 49);
    s.ipAddress = Narrow(data.ipAddress, 16);
    s.protocol = data.protocol;
    s.portNumber = data.portNumber;
    s.queue = Narrow(data.queue, 33);
    s.snmpEnabled = data.snmpEnabled != 0;
    s.community = Narrow(data.snmpCommunity, 33);
    s.snmpIndex = data.snmpDevIndex;
    *out = s;
    return true;
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_QWORD:
            return "REG_QWORD";
        case REG_BINARY:
            return "REG_BINARY";
        default:
            return "of another type";
    }
}

// One value of the port's key; a value of the wrong type, or a required
// one that is missing, becomes the settings' problem (the first one wins).
class PortKey {
  public:
    PortKey(HKEY key, TcpPortSettings* s) : m_key(key), m_s(s) {}

    // Returns an empty string for an absent value as well as a bad one; only the recorded problem
    // tells them apart. At most 511 bytes are accepted, so a longer value ends as "cannot be
    // read".
    std::string String(const char* name, bool required) {
        char buffer[512] = {};
        DWORD type = 0, size = sizeof(buffer) - 1;
        LONG rc =
            ::RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (required) Problem(std::string(name) + " is missing");
            return std::string();
        }
        if (rc != ERROR_SUCCESS) {
            Problem(std::string(name) + " cannot be read (error " + std::to_string(rc) + ")");
            return std::string();
        }
        if (type != REG_SZ) {
            Problem(std::string(name) + " is " + TypeName(type) + ", not REG_SZ");
            return std::string();
        }
        // Registry strings may be stored with or without their NUL, so the length is the shorter
        // of the stored size and the text.
        return std::string(buffer, ::strnlen(buffer, size));
    }

    uint32_t Dword(const char* name, bool required, uint32_t fallback) {
        DWORD value = 0, type = 0, size = sizeof value;
        LONG rc =
            ::RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (required) Problem(std::string(name) + " is missing");
            return fallback;
        }
        // A value over four bytes, such as a REG_QWORD, fails with ERROR_MORE_DATA instead of
        // succeeding with another type, so both outcomes are tested here.
        if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && type != REG_DWORD)) {
            Problem(std::string(name) + " is " + TypeName(type) + ", not REG_DWORD");
            return fallback;
        }
        // The size test also rejects a REG_DWORD stored with fewer than four bytes.
        if (rc != ERROR_SUCCESS || size != sizeof value) {
            Problem(std::string(name) + " cannot be read (error " + std::to_string(rc) + ")");
            return fallback;
        }
        return value;
    }

  private:
    void Problem(const std::string& what) {
        if (m_s->problem.empty()) m_s->problem = "registry value " + what;
    }

    HKEY m_key;
    // Borrowed: the settings must outlive this reader.
    TcpPortSettings* m_s;
};

bool ReadFromRegistry(const std::string& port, TcpPortSettings* out) {
    // A backslash would turn the port name into a path through subkeys instead of one key under
    // Ports.
    if (port.empty() || port.find('\\') != std::string::npos) return false;
    const std::string path = std::string(kTcpPortsKey) + "\\" + port;
    UniqueRegistryKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive()) !=
        ERROR_SUCCESS)
        return false;
    TcpPortSettings s;
    PortKey values(key.Get(), &s);
    // Reading order decides which problem is kept: with Protocol missing and PortNumber a REG_SZ,
    // both become 0 and the problem names Protocol. The function still returns true, so callers
    // must look at the problem.
    s.hostName = values.String("HostName", false);
    s.ipAddress = values.String("IPAddress", false);
    s.protocol = values.Dword("Protocol", true, 0);
    s.portNumber = values.Dword("PortNumber", true, 0);
    s.queue = values.String("Queue", false);
    s.snmpEnabled = values.Dword("SNMP Enabled", false, 0) != 0;
    s.community = values.String("SNMP Community", false);
    s.snmpIndex = values.Dword("SNMP Index", false, 1);
    *out = s;
    return true;
}

}  // namespace

bool ReadSpoolerPrinter(const std::string& name, SpoolerPrinterInfo* out) {
    if (name.empty()) return false;
    HANDLE raw = nullptr;
    std::string copy = name;
    if (!::OpenPrinterA(&copy[0], &raw, nullptr) || raw == nullptr) return false;
    PrinterHandle handle(raw);
    // The first call is expected to fail and only reports the size, which covers the record and
    // the strings behind it. If the record grows before the second call, that one fails and the
    // lookup returns false.
    DWORD needed = 0;
    ::GetPrinterA(raw, 2, nullptr, 0, &needed);
    if (needed == 0) return false;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    if (!::GetPrinterA(raw, 2, buffer.get(), needed, &needed)) return false;
    *out = FromRecord(*reinterpret_cast<PRINTER_INFO_2A*>(buffer.get()));
    if (out->name.empty()) out->name = name;
    return true;
}

// Gives an empty list both when there are no printers and when the spooler call fails, so callers
// cannot tell the two apart.
std::vector<SpoolerPrinterInfo> EnumSpoolerPrinters() {
    std::vector<SpoolerPrinterInfo> printers;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    ::EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return printers;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    if (!::EnumPrintersA(flags, nullptr, 2, buffer.get(), needed, &needed, &count)) return printers;
    // The buffer starts with count records in a row; their strings lie elsewhere in the same
    // buffer, which must live until the loop ends.
    const auto* records = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.get());
    for (DWORD i = 0; i < count; ++i) printers.push_back(FromRecord(records[i]));
    return printers;
}

bool ReadTcpPortSettings(const std::string& port, TcpPortSettings* out) {
    return ReadThroughXcv(port, out) || ReadFromRegistry(port, out);
}

PortPlan PlanSpoolerPort(const std::string& port, const SpoolerDefaults& defaults) {
    const PortKind kind = KindOfPortName(port);
    if (kind == PortKind::kInternet) return PlanInternetPort(port);
    if (kind == PortKind::kBackendUri) {
        PortPlan plan;
        plan.kind = kind;
        plan.how = "backend URI " + port;
        return plan;
    }
    TcpPortSettings settings;
    // Whatever kind the name suggested, existing TCP/IP settings win; the kind matters again only
    // when neither source knows the port.
    if (ReadTcpPortSettings(port, &settings)) return PlanTcpPort(port, settings, defaults);
    return PlanUnreachablePort(port, kind);
}

}  // namespace zirovu::core::spooler
