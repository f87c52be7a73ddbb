/* demo-printer.exe: adds or removes a printer of the Windows spooler, so that
 * the demo can print to a printer whose port is a plain file.
 *
 *   demo-printer add <name> <port>    RAW printer, "Generic / Text Only" driver
 *   demo-printer remove <name>
 *
 * Exit status 0 on success, 1 when the spooler refuses, 2 on a usage error. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <winspool.h>

static char driverName[] = "Generic / Text Only";
static char driverFile[] = "wineps.drv";
static char printProcessor[] = "WinPrint";
static char datatype[] = "RAW";

static int fail(const char* what) {
    fprintf(stderr, "demo-printer: %s failed (error %lu)\n", what, GetLastError());
    return 1;
}

static int add(char* name, char* port) {
    DRIVER_INFO_3A driver;
    PRINTER_INFO_2A info;
    HANDLE printer;

    memset(&driver, 0, sizeof driver);
    driver.cVersion = 3;
    driver.pName = driverName;
    driver.pDriverPath = driver.pDataFile = driver.pConfigFile = driverFile;
    if (!AddPrinterDriverA(NULL, 3, (BYTE*)&driver) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED)
        return fail("AddPrinterDriver");

    memset(&info, 0, sizeof info);
    info.pPrinterName = name;
    info.pPortName = port;
    info.pDriverName = driverName;
    info.pPrintProcessor = printProcessor;
    info.pDatatype = datatype;
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    printer = AddPrinterA(NULL, 2, (BYTE*)&info);
    if (printer == NULL) return fail("AddPrinter");
    ClosePrinter(printer);
    return 0;
}

static int remove_printer(char* name) {
    PRINTER_DEFAULTSA access = {NULL, NULL, PRINTER_ALL_ACCESS};
    HANDLE printer;
    BOOL deleted;

    if (!OpenPrinterA(name, &printer, &access)) return fail("OpenPrinter");
    deleted = DeletePrinter(printer);
    ClosePrinter(printer);
    return deleted ? 0 : fail("DeletePrinter");
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "add") == 0) return add(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "remove") == 0) return remove_printer(argv[2]);
    fprintf(stderr, "usage: demo-printer add <name> <port> | remove <name>\n");
    return 2;
}
