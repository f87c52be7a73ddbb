#include "PrinterPlatform.h"

#include <winnetwk.h>

namespace zirovu {

namespace {

// Wine reports the NT family only; tests imitate any other platform here.
bool g_platformOverride = false;
DWORD g_platformId = 0;

// Wine cannot make a printer on another computer; tests rewrite the record.
PrinterInfo2Adjuster g_printerInfo2Adjuster = nullptr;

// Wine's network provider redirects no local device; tests answer instead.
NetworkConnectionLookup g_networkLookup = nullptr;

// Wine's spooler never takes part of a write; tests shorten the writes.
PrinterDataWriter g_printerDataWriter = nullptr;

}  // namespace

bool QueryPlatformId(DWORD* platformId) {
    if (g_platformOverride) {
        *platformId = g_platformId;
        return true;
    }
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!::GetVersionExA(&version)) return false;
    *platformId = version.dwPlatformId;
    return true;
}

void AdjustPrinterInfo2(const char* printerName, PRINTER_INFO_2A* info) {
    if (g_printerInfo2Adjuster != nullptr) g_printerInfo2Adjuster(printerName, info);
}

DWORD GetNetworkConnection(const char* localName, char* remoteName, DWORD* length) {
    if (g_networkLookup != nullptr) return g_networkLookup(localName, remoteName, length);
    return ::WNetGetConnectionA(localName, remoteName, length);
}

BOOL WritePrinterData(HANDLE printer, const void* data, DWORD length, DWORD* written) {
    if (g_printerDataWriter != nullptr) return g_printerDataWriter(printer, data, length, written);
    return ::WritePrinter(printer, const_cast<void*>(data), length, written);
}

void SetPlatformIdForTesting(bool override, DWORD platformId) {
    g_platformOverride = override;
    g_platformId = platformId;
}

void SetPrinterInfo2AdjusterForTesting(PrinterInfo2Adjuster adjuster) {
    g_printerInfo2Adjuster = adjuster;
}

void SetNetworkConnectionLookupForTesting(NetworkConnectionLookup lookup) {
    g_networkLookup = lookup;
}

void SetPrinterDataWriterForTesting(PrinterDataWriter writer) {
    g_printerDataWriter = writer;
}

}  // namespace zirovu
