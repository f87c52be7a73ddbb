// The three platform answers of printer name resolution that a test cannot
// obtain from the system it runs on, each behind a hook that tests fill:
//
// - the platform id of GetVersionExA: Wine always reports the NT family, so
//   an unsupported platform cannot be met otherwise;
// - the level-2 record of a printer on another computer: Wine cannot make
//   one (pServerName of every printer is empty), so a test rewrites the
//   fields pServerName, pShareName, pPortName and Attributes of a real,
//   local spooler printer after GetPrinterA has read it;
// - the network connection behind a captured local device: Wine's
//   WNetGetConnectionA redirects nothing (error 1200 for "LPT1:");
// - a WritePrinter that takes only part of the bytes, or none: Wine's
//   spooler always takes a whole write into a job's file.
//
// Without hooks every call goes to the system unchanged.
//
// Thread safety: the library's calls may run on any thread. The setters are
// for tests and must be called while no other thread resolves printers.
#pragma once

#include <windows.h>
#include <winspool.h>

namespace zirovu {

// --- What the library calls ---

// Returns true iff the operating system's platform id is known; *platformId
// then holds it (VER_PLATFORM_WIN32_WINDOWS 1, VER_PLATFORM_WIN32_NT 2...).
bool QueryPlatformId(DWORD* platformId);

// Lets a test rewrite the record GetPrinterA returned for `printerName`.
void AdjustPrinterInfo2(const char* printerName, PRINTER_INFO_2A* info);

// WNetGetConnectionA, or the test's lookup in its place.
DWORD GetNetworkConnection(const char* localName, char* remoteName, DWORD* length);

// WritePrinter, or the test's writer in its place.
BOOL WritePrinterData(HANDLE printer, const void* data, DWORD length, DWORD* written);

// --- Test hooks (null restores the system call) ---

// Makes QueryPlatformId report `platformId` (override true) or the system's.
void SetPlatformIdForTesting(bool override, DWORD platformId);

// Called with every record read; the strings it stores in the record must
// outlive the resolution call (static or test-owned storage).
using PrinterInfo2Adjuster = void (*)(const char* printerName, PRINTER_INFO_2A* info);
void SetPrinterInfo2AdjusterForTesting(PrinterInfo2Adjuster adjuster);

// Same contract as WNetGetConnectionA (NO_ERROR, ERROR_MORE_DATA with the
// needed size in *length, or another error).
using NetworkConnectionLookup = DWORD (*)(const char* localName, char* remoteName, DWORD* length);
void SetNetworkConnectionLookupForTesting(NetworkConnectionLookup lookup);

// Same contract as WritePrinter; the writer may call WritePrinter itself
// with fewer bytes.
using PrinterDataWriter = BOOL (*)(HANDLE printer, const void* data, DWORD length, DWORD* written);
void SetPrinterDataWriterForTesting(PrinterDataWriter writer);

}  // namespace zirovu
