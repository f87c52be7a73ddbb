// The owner of a spooler printer handle (OpenPrinter ... ClosePrinter).
//
// Thread safety: as UniqueHandle.
#pragma once

#include <windows.h>
#include <winspool.h>

#include "UniqueHandle.h"

namespace zirovu {

struct PrinterHandleTraits {
    using Handle = HANDLE;
    static Handle Null() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { ::ClosePrinter(h); }
};

using UniquePrinter = UniqueHandle<PrinterHandleTraits>;

}  // namespace zirovu
