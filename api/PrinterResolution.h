// Turning the application's printer name into the external port name that
// the core service's resolver expects. The resolve request itself is the API
// object's (RUVazav::ResolveProviderPrinter).
//
// Name types: 0 a port or device name; 1 a Windows printer name; 2 an IPX
// name. External port names:
//   0: the name, or the network name its local device is redirected to;
//   1: "\\\WITH_UFNAME\" + "<count>:" + <converted name> + "\" + <name>,
//      the converted name being the printer's port (local printer) or
//      "\\server\share" (shared printer on another computer), redirected;
//   2: "\\\IPX_NAME\" + <name>.
//
// Thread safety: the functions keep no state (the test hooks of
// PrinterPlatform.h aside) and may run on any thread. They block on the
// spooler (up to 19 attempts 100 ms apart) and on the network provider.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace zirovu {

// Modes of GetPortOrShareName.
enum PortNameMode : int32_t {
    PORTNAME_DEVICE = 0,   // a port or device name: only the redirection is applied
    PORTNAME_PRINTER = 1,  // a Windows printer: its port or share name
    PORTNAME_AS_IS = 2,    // the name unchanged
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A level-2 printer record in one heap block (its strings inside it).
using PrinterInfo2Ptr = std::unique_ptr<PRINTER_INFO_2A, FreeDeleter>;

// Returns true iff the name was converted; *name then holds the external
// port name. Unknown name types and unresolvable printers leave it as it was.
bool GetExtPortName(uint32_t nameType, std::string* name);

// Returns true iff a name was found for the mode; *name replaced by it.
bool GetPortOrShareName(int32_t mode, std::string* name);

// The printer's PRINTER_INFO_2 read from the spooler, or null when the
// platform is not supported, the printer cannot be opened in 19 attempts,
// or the record cannot be read.
PrinterInfo2Ptr GetStructPrinterInfo2(const char* printerName);

// Returns true iff *name is a local device redirected to a network
// resource; *name then holds the network name.
bool ConvertCapturedName(std::string* name);

}  // namespace zirovu
