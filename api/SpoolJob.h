// SpoolJob: the job of a spool channel, channel number 1 of a printer that
// the Windows spooler knows. Starting it opens the printer and starts one RAW
// document ("QX_JOBDATA"), every send writes into that document, and ending
// it (at the latest when the object goes) ends the document, which the
// spooler then prints, and closes the printer. The core service is not
// involved.
//
// Thread safety: one owner; the channel table calls Write and End with its
// lock held, which serialises the writes and the end of one job.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

#include "PrinterHandle.h"

namespace zirovu {

class SpoolJob {
  public:
    SpoolJob() = default;
    ~SpoolJob() { End(); }
    SpoolJob(const SpoolJob&) = delete;
    SpoolJob& operator=(const SpoolJob&) = delete;
    SpoolJob(SpoolJob&& other) noexcept = default;
    SpoolJob& operator=(SpoolJob&& other) noexcept {
        if (this != &other) {
            End();
            m_printer = std::move(other.m_printer);
        }
        return *this;
    }

    // Opens the printer and starts the document. Returns true iff both
    // succeeded; on failure the printer is closed again and a job held
    // before is kept. A job held before a success is ended first.
    bool Start(const char* printerName);

    // Returns true iff a document is started and not yet ended.
    bool IsStarted() const { return m_printer.IsValid(); }
    // The printer handle (null when no job is started).
    HANDLE Printer() const { return m_printer.Get(); }

    // Writes length bytes into the document, in as many passes as the
    // spooler needs to take them all. Returns true iff all were written;
    // false as soon as a pass fails or takes no byte (also without a job).
    bool Write(const uint8_t* data, uint32_t length);

    // Ends the document and closes the printer (also after a failed end).
    // Without a job it does nothing. Failures are traced only.
    void End();

  private:
    UniquePrinter m_printer;
};

}  // namespace zirovu
