#include "SpoolJob.h"

#include <winspool.h>

#include <algorithm>
#include <utility>

#include "PrinterPlatform.h"
#include "Trace.h"

QX_TRACE_SOURCE("ZIrovuChannel");

namespace zirovu {

namespace {

// The spooler's handles are traced as 32-bit numbers.
unsigned HandleForTrace(HANDLE handle) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

bool SpoolJob::Start(const char* printerName) {
    UniquePrinter printer;
    if (!::OpenPrinterA(const_cast<LPSTR>(printerName), printer.Receive(), nullptr)) {
        printer.Take();  // nothing was opened
        QXTRACE("in OpenSpoolChannel OpenPrinter(%s) error=%lu", printerName,
                static_cast<unsigned long>(::GetLastError()));
        return false;
    }
    // The document every spool channel starts: sent bytes go to the
    // printer unchanged.
    char document[] = "QX_JOBDATA";
    char dataType[] = "RAW";
    DOC_INFO_1A info = {};
    info.pDocName = document;
    info.pOutputFile = nullptr;
    info.pDatatype = dataType;
    if (::StartDocPrinterA(printer.Get(), 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
        QXTRACE("in OpenSpoolChannel StartDocPrinter(%s) error=%lu", printerName,
                static_cast<unsigned long>(::GetLastError()));
        return false;  // closes the printer again
    }
    End();
    m_printer = std::move(printer);
    return true;
}

void SpoolJob::End() {
    if (!IsStarted()) return;
    // Closed here rather than by the owner, so that a failure is traced.
    HANDLE printerHandle = m_printer.Take();
    if (!::EndDocPrinter(printerHandle)) {
        QXTRACE("in CloseSpoolChannel EndDocPrinter(%08X) error:%lu", HandleForTrace(printerHandle),
                static_cast<unsigned long>(::GetLastError()));
    }
    if (!::ClosePrinter(printerHandle)) {
        QXTRACE("in CloseSpoolChannel ClosePrinter(%08X) error:%lu", HandleForTrace(printerHandle),
                static_cast<unsigned long>(::GetLastError()));
    }
}

bool SpoolJob::Write(const uint8_t* data, uint32_t length) {
    HANDLE printerHandle = m_printer.Get();
    // The spooler may take fewer bytes than given: the rest follows in
    // further passes, each traced, so that a send reported whole reached
    // the job whole. A pass that fails or takes nothing ends the write.
    uint32_t done = 0;
    do {
        DWORD written = 0;
        BOOL ok = WritePrinterData(printerHandle, data + done, length - done, &written);
        int error = ok ? 0 : static_cast<int>(::GetLastError());
        QXTRACE("in WriteSpoolChannel WritePrinter=%d OkByte:%lu error:%d", static_cast<int>(ok),
                static_cast<unsigned long>(written), error);
        if (!ok || written == 0) return false;
        done += std::min<uint32_t>(written, length - done);
    } while (done < length);
    return true;
}

}  // namespace zirovu
