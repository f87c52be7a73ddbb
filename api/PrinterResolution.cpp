/*
 * Builds external port names in layers. GetExtPortName picks the form by name type and, for types
 * 0 and 1, goes through GetPortOrShareName, which either applies only the network redirection or
 * first reads the printer's spooler record. Both of those routes end in ConvertCapturedName, whose
 * failure simply means that the name stays as it is. Spooler and network answers pass through the
 * PrinterPlatform functions, so test hooks take effect here too.
 */
#include "PrinterResolution.h"

#include <cstring>
#include <vector>

#include "PrinterHandle.h"
#include "PrinterPlatform.h"
#include "Trace.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

constexpr int kOpenPrinterAttempts = 19;
constexpr DWORD kOpenPrinterRetryMs = 100;
constexpr DWORD kPrinterInfoFirstSize = 1024;
constexpr DWORD kConnectionFirstSize = 1024;
// GetComputerNameA's names have at most 15 characters.
constexpr DWORD kComputerNameSize = 16;

constexpr char kWithUfNamePrefix[] = "\\\\\\WITH_UFNAME\\";
constexpr char kIpxNamePrefix[] = "\\\\\\IPX_NAME\\";

bool OpenPrinterWithRetries(const char* printerName, UniquePrinter* printer) {
    for (int attempt = 1; attempt <= kOpenPrinterAttempts; ++attempt) {
        // The spooler takes a const-less name but does not write to it.
        if (::OpenPrinterA(const_cast<char*>(printerName), printer->Receive(), nullptr))
            return true;
        QXTRACE("in GetStructPrinterInfo2 OpenPrinter[%d] error = %lu", attempt,
                static_cast<unsigned long>(::GetLastError()));
        printer->Take();  // the failed call may have written to it
        // No wait follows the last attempt, so a printer that never opens costs 18 sleeps, 1.8
        // seconds, besides the calls themselves.
        if (attempt < kOpenPrinterAttempts) ::Sleep(kOpenPrinterRetryMs);
    }
    return false;
}

PrinterInfo2Ptr ReadPrinterInfo2(HANDLE printer) {
    DWORD size = kPrinterInfoFirstSize;
    PrinterInfo2Ptr record(static_cast<PRINTER_INFO_2A*>(std::malloc(size)));
    while (record != nullptr) {
        DWORD needed = 0;
        if (::GetPrinterA(printer, 2, reinterpret_cast<BYTE*>(record.get()), size, &needed))
            return record;
        // A failure that does not ask for more room has another cause, and retrying would not
        // help. Going on only when needed exceeds size also makes the block grow on each pass, so
        // the loop cannot spin at one size.
        if (needed <= size) return nullptr;
        size = needed;
        record.reset(static_cast<PRINTER_INFO_2A*>(std::malloc(size)));
    }
    return nullptr;
}

std::string ComputerName() {
    char name[kComputerNameSize] = {};
    DWORD size = kComputerNameSize;
    if (!::GetComputerNameA(name, &size)) {
        QXTRACE("GetComputerName error");
        return std::string();
    }
    return std::string(name);
}

// Returns true iff serverName ("\\HOST") names a computer other than this
// one. An unknown computer name makes every printer local.
bool IsOnAnotherComputer(const char* serverName, const std::string& computer) {
    // A true result guarantees a non-null name with two leading backslashes; GetPrinterPortOrShare
    // relies on that when it skips them. The comparison ignores case: "\\SRV1" on computer "srv1"
    // is local.
    if (serverName == nullptr || std::strncmp(serverName, "\\\\", 2) != 0) return false;
    if (computer.empty()) return false;
    return _stricmp(serverName + 2, computer.c_str()) != 0;
}

// May change *name even when it returns false, because the redirection step runs on every path
// once the record is read. GetExtPortName therefore passes a copy.
bool GetPrinterPortOrShare(std::string* name) {
    PrinterInfo2Ptr info = GetStructPrinterInfo2(name->c_str());
    if (info == nullptr) return false;

    const bool remote = IsOnAnotherComputer(info->pServerName, ComputerName());
    bool found;
    if (info->pPortName != nullptr) {
        if (!remote) {
            *name = info->pPortName;
            found = true;
        } else if ((info->Attributes & PRINTER_ATTRIBUTE_SHARED) != 0 &&
                   info->pShareName != nullptr) {
            *name = std::string("\\\\") + (info->pServerName + 2) + "\\" + info->pShareName;
            found = true;
        } else {
            found = false;
        }
    } else {
        // Without a port name, a local printer counts as found under its own name, while a remote
        // one fails.
        found = !remote;
    }
    info.reset();
    ConvertCapturedName(name);
    return found;
}

}  // namespace

PrinterInfo2Ptr GetStructPrinterInfo2(const char* printerName) {
    DWORD platform = 0;
    if (!QueryPlatformId(&platform)) return nullptr;
    if (platform != VER_PLATFORM_WIN32_WINDOWS && platform != VER_PLATFORM_WIN32_NT) return nullptr;

    UniquePrinter printer;
    if (!OpenPrinterWithRetries(printerName, &printer)) return nullptr;
    PrinterInfo2Ptr record = ReadPrinterInfo2(printer.Get());
    if (record != nullptr) AdjustPrinterInfo2(printerName, record.get());
    return record;
}

bool ConvertCapturedName(std::string* name) {
    if (name->empty()) return false;
    DWORD size = kConnectionFirstSize;
    std::vector<char> remote(size + 1, '\0');
    DWORD rc = GetNetworkConnection(name->c_str(), remote.data(), &size);
    if (rc == ERROR_MORE_DATA) {
        // The first call has put the needed size in length. There is one retry only; a second
        // failure leaves the name unchanged.
        remote.assign(static_cast<size_t>(size) + 1, '\0');
        rc = GetNetworkConnection(name->c_str(), remote.data(), &size);
    }
    if (rc != NO_ERROR) return false;
    // The provider's text is taken up to its terminator and never past the
    // buffer, whatever it reported.
    remote.back() = '\0';
    *name = remote.data();
    QXTRACE("out NWDev ConvertCapturedName OK (%s)", name->c_str());
    return true;
}

bool GetPortOrShareName(int32_t mode, std::string* name) {
    switch (mode) {
        case PORTNAME_DEVICE:
            ConvertCapturedName(name);
            return true;
        case PORTNAME_AS_IS:
            return true;
        case PORTNAME_PRINTER:
            return GetPrinterPortOrShare(name);
        default:
            return false;
    }
}

bool GetExtPortName(uint32_t nameType, std::string* name) {
    switch (nameType) {
        case 0: {
            std::string device = *name;
            // The result can be ignored, since the device mode returns true whether or not a
            // redirection exists.
            GetPortOrShareName(PORTNAME_DEVICE, &device);
            *name = device;
            return true;
        }
        case 1: {
            std::string converted = *name;
            // The count covers the converted name alone, so its end is known even if it contains
            // colons or backslashes. Printer "Office" on local port "LPT1:", not redirected, gives
            // "\\\WITH_UFNAME\5:LPT1:\Office".
            if (!GetPortOrShareName(PORTNAME_PRINTER, &converted)) return false;
            *name = kWithUfNamePrefix + std::to_string(converted.size()) + ":" + converted + "\\" +
                    *name;
            return true;
        }
        case 2:
            *name = kIpxNamePrefix + *name;
            return true;
        default:
            return false;
    }
}

}  // namespace zirovu
