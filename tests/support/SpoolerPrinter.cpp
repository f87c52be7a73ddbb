/*
 * Puts one printer into the local spooler and takes it out again. Adding first removes the printer
 * this object holds, then sees that the driver is installed, and then creates the printer on the
 * given port. The name is stored just after success, so a non-empty m_name means there is a
 * printer to delete.
 */
#include "SpoolerPrinter.h"

#include <windows.h>
#include <winspool.h>

#include "PrinterHandle.h"

namespace zirovu::test {

namespace {

char kDriverName[] = "Generic / Text Only";
char kDriverFile[] = "wineps.drv";
char kPrintProcessor[] = "WinPrint";
char kDatatype[] = "RAW";

// A driver that is already installed counts as success, so repeated runs in one prefix work.
bool AddDriver() {
    DRIVER_INFO_3A driver{};
    driver.cVersion = 3;
    driver.pName = kDriverName;
    driver.pDriverPath = kDriverFile;
    driver.pDataFile = kDriverFile;
    driver.pConfigFile = kDriverFile;
    return ::AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE*>(&driver)) ||
           ::GetLastError() == ERROR_PRINTER_DRIVER_ALREADY_INSTALLED;
}

}  // namespace

bool SpoolerPrinter::Add(const std::string& name, const std::string& port) {
    Remove();
    if (!AddDriver()) return false;
    // The structure takes non-const char pointers, hence the writable copies.
    std::string printerName = name;
    std::string portName = port;
    PRINTER_INFO_2A info{};
    info.pPrinterName = &printerName[0];
    info.pPortName = &portName[0];
    info.pDriverName = kDriverName;
    info.pPrintProcessor = kPrintProcessor;
    info.pDatatype = kDatatype;
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    UniquePrinter printer(::AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info)));
    if (!printer) return false;
    m_name = name;
    return true;
}

void SpoolerPrinter::Remove() {
    if (m_name.empty()) return;
    UniquePrinter printer;
    PRINTER_DEFAULTSA access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (::OpenPrinterA(&m_name[0], printer.Receive(), &access)) {
        ::DeletePrinter(printer.Get());
    } else {
        printer.Take();  // nothing was opened
    }
    // Cleared whatever the outcome above, so a second call, such as the destructor's, returns at
    // once.
    m_name.clear();
}

}  // namespace zirovu::test
