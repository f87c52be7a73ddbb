// The spool channel: channel number 1 of a printer that the Windows spooler
// knows. Opening it starts one RAW job ("QX_JOBDATA") on the printer, every
// send writes into that job, and closing it ends the job, which the spooler
// then prints. The core service is not involved.
//
// Thread safety: the functions keep no state. The channel table calls
// WriteSpoolChannel and CloseSpoolChannel with its lock held, which
// serialises the writes and the end of one job.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zirovu {

// Opens the printer and starts the job. Returns true iff both succeeded,
// with the printer handle in *printerHandle; on failure the printer is
// closed again and *printerHandle is left alone.
bool OpenSpoolChannel(const char* printerName, HANDLE* printerHandle);

// Ends the job and closes the printer (also after a failed end). A null
// handle does nothing. Failures are traced only.
void CloseSpoolChannel(HANDLE printerHandle);

// Writes length bytes into the job, in as many passes as the spooler needs
// to take them all. Returns true iff all were written; false as soon as a
// pass fails or takes no byte.
bool WriteSpoolChannel(HANDLE printerHandle, const uint8_t* data, uint32_t length);

}  // namespace zirovu
