/*
 * zIROVU.h - bidirectional printer communication for 32-bit and 64-bit
 * Windows.
 *
 * zIROVU.dll is the client of the core service, a separate local process
 * that owns the printer ports. Through the fifteen functions below an
 * application reads a printer's device ID, lists and opens its channels,
 * sends data and receives replies, reads status, registers for traps and
 * takes their data, and prints RAW jobs through the Windows spooler.
 *
 * Calling order:
 *   1. VQXInitialize. Until it has returned 0 every other call (except
 *      VQXRelease) fails with QXER_NOT_INITIALIZED after its own argument
 *      checks.
 *   2. VQXGetDeviceID / VQXGetAvailableChannel; VQXOpenChannel gives a
 *      handle for the channel calls; VQXCloseChannel ends it.
 *   3. VQXRelease once for every VQXInitialize that returned 0. The release
 *      that brings the count to zero disconnects and closes every channel.
 *
 * Every function may be called from any thread. Initialisation is counted
 * for the whole process. Strings are 8-bit ANSI, NUL-terminated.
 *
 * Results: 0 or a positive value is success (0, a handle, a count or a byte
 * length, as each function says); a negative value is one of the QXER_
 * codes below.
 *
 * If the library cannot set itself up at all in the process (memory for its
 * internal state is exhausted, or the session's named mutex "BasicApi" that
 * serialises that setup cannot be created), nothing can be connected: every
 * function then returns QXER_NOT_INITIALIZED without looking at its
 * arguments, except VQXRelease, which returns 0. Each later call tries the
 * setup again.
 *
 * The first call of any function starts the library's own threads, which
 * run until the process ends; from then on the DLL stays loaded (FreeLibrary
 * does not unload it).
 *
 * Size protocol of the functions that fill a buffer: pass the buffer and a
 * pointer to its size in bytes. If the size is too small the call returns
 * QXER_BUFFER_SIZE and writes the needed size back; the answer stays
 * available for a short time, so the next call with a big enough buffer is
 * served without asking the printer again. Nothing is ever copied in part.
 *
 * The bytes that the core service puts into the buffers of VQXGetStatus,
 * VQXSetTrapPort, VQXGetTrapPort and VQXGetTrapData (status block, trap-port
 * settings and records, trap data) are laid out in zIROVUFormats.h.
 *
 * 32-bit and 64-bit programs: the same header serves both; link the
 * zIROVU.dll of the program's own architecture (bin/x86 or bin/x64 of the
 * package). Every count, length, handle and record is a fixed 32-bit (or
 * smaller) value in both, so QXCHANNELINFO is 8 bytes everywhere (long is
 * 32 bits on 64-bit Windows too). Only window handles are pointer-sized:
 * the HWND values of VQXSetOption and VQXGetOption (commands 3, 4 and
 * 101-103) are 4 bytes in a 32-bit and 8 bytes in a 64-bit program, and
 * QXTRAPWINDOWSETTING is 8 or 16 bytes. Both kinds of program can use the
 * same running core service at the same time.
 */
#ifndef ZIROVU_H_
#define ZIROVU_H_

/* The version of this header and of the library built from it; the one
 * version of the whole package (programs, DLLs, zip and CMake package carry
 * it). ZIROVU_VERSION is 0xMMmmpppp, for comparisons in #if. */
#define ZIROVU_VERSION_MAJOR 1
#define ZIROVU_VERSION_MINOR 0
#define ZIROVU_VERSION_PATCH 0
#define ZIROVU_VERSION_STRING "1.0.0"
#define ZIROVU_VERSION \
    ((ZIROVU_VERSION_MAJOR << 24) | (ZIROVU_VERSION_MINOR << 16) | ZIROVU_VERSION_PATCH)

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXAPI
#define QXAPI __cdecl
#endif

/* ---- Result codes ------------------------------------------------------ */

#define QXER_OK 0
/* The printer name cannot be turned into a port name; or writing to the
 * printer through the Windows spooler failed (spool channel). */
#define QXER_PRINTER (-2)
/* The buffer is too small; the needed length has been written back. */
#define QXER_BUFFER_SIZE (-4)
/* The core service or the device answered with a failure, the channel does
 * not offer the operation, or the channel is not one of the printer's. */
#define QXER_NOT_AVAILABLE (-5)
/* The handle is 0 or names no open channel. */
#define QXER_HANDLE (-7)
/* VQXReceive: nothing arrived within the time-out. */
#define QXER_TIMEOUT (-9)
/* VQXReceive: the wait was cancelled, or the channel has a receive window
 * and nothing was queued. */
#define QXER_NO_DATA (-10)
/* The library is not initialised; VQXInitialize: could not connect. */
#define QXER_NOT_INITIALIZED (-13)
/* VQXSetOption / VQXGetOption: unknown command. */
#define QXER_COMMAND (-14)
/* An argument is invalid (null pointer, length not positive, bad type). */
#define QXER_PARAMETER (-15)
/* A request to the core service failed (encoding, transport, no answer in
 * time, or an answer that does not decode). */
#define QXER_COMMUNICATION (-16)
/* VQXInitialize: the core service is a stopped Windows service. */
#define QXER_SERVICE_STOPPED (-20)
/* VQXInitialize: the core service runs only in another terminal session. */
#define QXER_OTHER_SESSION (-21)
/* VQXGetTrapData: no trap data of that type is queued. */
#define QXER_NO_TRAP_DATA (-31)
/* Statuses of the core service's trap module, as VQXSetTrapPort and
 * VQXGetTrapPort return them: the library turns the trap module's answer
 * codes into these and passes every other failure status through unchanged
 * (a negative value such as 0xFF030005, "a per-client limit", as int).
 * QXER_TRAP_NOT_REGISTERED (0xFF200003) is also VQXSetOption's and
 * VQXGetOption's answer for a trap window of a type not registered on the
 * channel. The others carry a trap module's own refusals (0xFF200001,
 * 0xFF200002, 0xFF200006, 0xFF200009, 0x0FF20010); zirovu-core does not
 * send them, another core service's trap module may. */
#define QXER_TCM_10 (-32)              /* trap module status 0x0FF20010 */
#define QXER_TRAP_NOT_REGISTERED (-33) /* 0xFF200003: the type is not registered */
#define QXER_TCM_01 (-34)              /* trap module status 0xFF200001 */
#define QXER_TCM_02 (-35)              /* trap module status 0xFF200002 */
#define QXER_TCM_06 (-36)              /* trap module status 0xFF200006 */
#define QXER_TCM_09 (-37)              /* trap module status 0xFF200009 */

/* ---- Window messages (posted; lParam = channel handle) ----------------- */

#define QXM_RECEIVE (WM_USER + 1) /* 0x0401: data was queued on the channel */
#define QXM_STATUS (WM_USER + 2)  /* 0x0402: a status was saved */
#define QXM_TRAP (WM_USER + 201)  /* 0x04C9: a trap arrived; wParam = type */

/* ---- Channels ---------------------------------------------------------- */

/* Mode bits of a channel. */
#define QXCHANNEL_MODE_RECEIVE 0x0001 /* VQXReceive */
#define QXCHANNEL_MODE_SEND 0x0002    /* VQXSend */
#define QXCHANNEL_MODE_STATUS 0x0004  /* VQXGetStatus */

/* Channel number of the spool channel, which prints RAW jobs through the
 * Windows spooler (offered for printer names of type QXNAME_PRINTER). */
#define QXCHANNEL_SPOOL 1

/* One entry of the VQXGetAvailableChannel list: 8 bytes. */
typedef struct QXCHANNELINFO {
    unsigned long chan;      /* channel number, for VQXOpenChannel */
    unsigned short mode;     /* QXCHANNEL_MODE_ bits */
    unsigned short reserved; /* always 0 */
} QXCHANNELINFO;

/* Name types: how the printer name is given. */
#define QXNAME_PORT 0    /* a port or device name, e.g. "LPT1:" */
#define QXNAME_PRINTER 1 /* a Windows printer name, as in the printer folder */
#define QXNAME_IPX 2     /* an IPX name */

/* ---- Options ----------------------------------------------------------- */

/* Commands 1 and 2: two unsigned 32-bit values per channel, 1024 when the
 * channel opens, kept and read back for the application; neither the
 * library nor the core service gives them any other meaning. */
#define QXOPT_VALUE1 1
#define QXOPT_VALUE2 2
#define QXOPT_RECEIVE_WINDOW 3 /* HWND told of received data; VQXReceive never waits */
#define QXOPT_STATUS_WINDOW 4  /* HWND told of status; VQXGetStatus becomes asynchronous */
/* Commands 101 to 103: the window told of traps of that trap type. */
#define QXOPT_TRAP_WINDOW(trapType) ((int)(trapType))

/* Trap types; the data of each is laid out in zIROVUFormats.h. */
#define QXTRAP_TYPE_STATE 101 /* the printer's state changed (QXTRAPSTATE) */
#define QXTRAP_TYPE_ALERT 102 /* an alert or a supply warning (QXTRAPALERT) */
#define QXTRAP_TYPE_JOB 103   /* a job event (QXTRAPJOB) */
#define QXTRAP_TYPE_FIRST 101
#define QXTRAP_TYPE_LAST 103

/* Value of QXOPT_TRAP_WINDOW for VQXSetOption: 8 bytes in a 32-bit program
 * (hwnd at offset 4), 16 bytes in a 64-bit one (hwnd at offset 8). */
typedef struct QXTRAPWINDOWSETTING {
    int enable; /* 1: use hwnd; any other value: no window */
    HWND hwnd;  /* pointer-sized */
} QXTRAPWINDOWSETTING;

/* Sizes of the trap-port blocks. */
#define QXTRAPPORT_SETTINGS_SIZE 44 /* VQXSetTrapPort registration data */
#define QXTRAPPORT_RECORD_SIZE 97   /* one record of VQXGetTrapPort */

/* ---- Functions --------------------------------------------------------- */

/* VQXInitialize - connect to the core service.
 * Makes sure the core service runs (starting it when it is installed as a
 * plain executable at the registry's vQXSvc "Path") and registers the
 * process with it, retrying for InitRetryTimeout seconds. Counted per
 * process: while connected, further calls only count.
 * Returns 0; QXER_NOT_INITIALIZED (could not connect), QXER_SERVICE_STOPPED
 * (a stopped Windows service), QXER_OTHER_SESSION (runs in another session
 * only). While it retries, every other call of the process waits. */
int QXAPI VQXInitialize(void);

/* VQXRelease - count one successful VQXInitialize down. The release that
 * brings the count to 0 unregisters from the core service and closes every
 * channel still open (queued data is thrown away). Always returns 0; does
 * nothing when not initialised. */
int QXAPI VQXRelease(void);

/* VQXGetDeviceID - the printer's IEEE 1284 device ID.
 *   nameType  QXNAME_PORT, QXNAME_PRINTER or QXNAME_IPX
 *   printer   the printer's name of that type
 *   buf       receives the device ID bytes (not NUL-terminated)
 *   len       in: size of buf in bytes; out: length of the device ID
 * Returns 0; QXER_BUFFER_SIZE with the needed length in *len (the ID is
 * kept for one second, so the next call gets it without a new request);
 * QXER_PARAMETER (null printer or len, or null buf); QXER_PRINTER (the name
 * cannot be turned into a port name); QXER_NOT_AVAILABLE; QXER_COMMUNICATION;
 * QXER_NOT_INITIALIZED. */
int QXAPI VQXGetDeviceID(unsigned long nameType, const char* printer, unsigned char* buf, int* len);

/* VQXGetAvailableChannel - the printer's channels.
 *   buf  receives QXCHANNELINFO entries (8 bytes each)
 *   len  in: size of buf in bytes; unchanged on success
 * Returns the number of entries; QXER_BUFFER_SIZE with entries x 8 in *len
 * (the list is kept, the repeat costs no request); the other codes as for
 * VQXGetDeviceID. For a QXNAME_PRINTER name that the Windows spooler can
 * open, the spool channel (chan 1, mode QXCHANNEL_MODE_SEND) is the last
 * entry. */
int QXAPI VQXGetAvailableChannel(unsigned long nameType, const char* printer, QXCHANNELINFO* buf,
                                 int* len);

/* VQXOpenChannel - open one of the printer's channels.
 *   channel  a chan of the printer's channel list (1: the spool channel)
 * Returns the channel handle (> 0), valid until VQXCloseChannel or the last
 * VQXRelease; QXER_NOT_AVAILABLE (not one of the printer's channels);
 * QXER_PARAMETER; QXER_PRINTER; QXER_COMMUNICATION; QXER_NOT_INITIALIZED.
 * Opening the spool channel starts a RAW job "QX_JOBDATA"; if the spooler
 * refuses it the channel still opens and every send on it fails with
 * QXER_PRINTER. */
int QXAPI VQXOpenChannel(unsigned long nameType, const char* printer, unsigned long channel);

/* VQXCloseChannel - close a channel: queued received data is thrown away, a
 * spool job is ended (and printed). A VQXReceive waiting on the channel in
 * another thread runs on to its time-out. Returns 0 or QXER_HANDLE. */
int QXAPI VQXCloseChannel(int handle);

/* VQXSend - send len bytes (len >= 1) on a channel with QXCHANNEL_MODE_SEND
 * and wait for the core service's answer (or write them into the spool job).
 * The largest len is what the core service's mailbox takes beside the
 * request's own fields: with zirovu-core's default receiverSize (65536),
 * 65519 bytes less the length of the printer's provider name (the entry's
 * providerPrinter, by default its name): 65507 for "Office Laser", in both
 * of the core's modes. A larger one gives QXER_COMMUNICATION. The spool
 * channel takes any len.
 * Returns len; QXER_PARAMETER; QXER_HANDLE; QXER_NOT_AVAILABLE (no send
 * mode, or the device refused); QXER_PRINTER (the spooler refused a write
 * or stopped taking bytes before all len were written);
 * QXER_COMMUNICATION (no answer within RequestTimeoutLong, or larger than
 * the core service's mailbox takes). */
int QXAPI VQXSend(int handle, const unsigned char* data, int len);

/* VQXReceive - take the oldest data the printer sent on the channel.
 *   len      in: size of buf; written only with QXER_BUFFER_SIZE
 *   timeout  milliseconds to wait when nothing is queued; 0xFFFFFFFF waits
 *            without limit; ignored (never waits) when the channel has a
 *            receive window (QXOPT_RECEIVE_WINDOW)
 * Returns the number of bytes copied (0 is possible); QXER_TIMEOUT;
 * QXER_NO_DATA (cancelled by VQXReceiveCancel, or nothing queued in window
 * mode); QXER_BUFFER_SIZE with the item's length in *len (the item stays
 * first in line); QXER_NOT_AVAILABLE (the channel does not receive, or the
 * core service reported a failure instead of data: that item is consumed);
 * QXER_PARAMETER; QXER_HANDLE. Each item goes to exactly one caller. */
int QXAPI VQXReceive(int handle, unsigned char* buf, int* len, unsigned long timeout);

/* VQXGetStatus - the channel's status bytes (QXCHANNEL_MODE_STATUS).
 * Without a status window: asks the core service and waits; returns the
 * number of bytes. With a status window (QXOPT_STATUS_WINDOW): sends the
 * request and returns 0 at once; QXM_STATUS follows, and the next call
 * returns the saved status. A status that did not fit stays saved for the
 * next call (for one second without a window). An empty status is
 * returned as 0, also when buf is NULL. Returns QXER_BUFFER_SIZE
 * with the needed length in *len; QXER_NOT_AVAILABLE; QXER_COMMUNICATION
 * (also for an asynchronous request that failed or timed out);
 * QXER_PARAMETER; QXER_HANDLE. */
int QXAPI VQXGetStatus(int handle, unsigned char* buf, int* len);

/* VQXReceiveCancel - every VQXReceive waiting on the channel at this moment
 * returns QXER_NO_DATA; later calls are not affected. Returns 0 or
 * QXER_HANDLE. */
int QXAPI VQXReceiveCancel(int handle);

/* VQXSetOption - set a channel option (nothing is sent to the printer).
 *   command 1, 2: value points to an unsigned 32-bit value
 *   command 3, 4: value points to an HWND, sizeof(HWND) bytes (4 in a
 *                 32-bit, 8 in a 64-bit program); NULL switches the window
 *                 off. The window gets its messages in both.
 *   command 101-103: value points to a QXTRAPWINDOWSETTING for that trap
 *                    type, which must be registered (VQXSetTrapPort);
 *                    replacing a window throws the stored traps away
 * Returns 0; QXER_COMMAND; QXER_TRAP_NOT_REGISTERED; QXER_PARAMETER;
 * QXER_HANDLE. */
int QXAPI VQXSetOption(int handle, int command, const void* value);

/* VQXGetOption - read a channel option: commands 1 and 2 into a 4-byte
 * buffer; commands 3, 4 and 101-103 into an HWND (sizeof(HWND) bytes: 4 in a
 * 32-bit, 8 in a 64-bit program). Returns 0 (*len unchanged);
 * QXER_BUFFER_SIZE with the needed size (4 or sizeof(HWND)) in *len;
 * QXER_COMMAND; QXER_TRAP_NOT_REGISTERED; QXER_PARAMETER; QXER_HANDLE. */
int QXAPI VQXGetOption(int handle, int command, void* buf, int* len);

/* VQXSetTrapPort - register trap type 101-103 on the channel with 44 bytes
 * of trap-port settings (QXTRAPPORT_SETTINGS_SIZE), passed to the core
 * service's trap module unchanged. From then on traps of that type are
 * stored on the channel and announced to its trap window. Returns 0 or a
 * trap-module code (QXER_TCM_01 ... QXER_TCM_10, QXER_TRAP_NOT_REGISTERED,
 * QXER_TIMEOUT, or an unlisted status unchanged); QXER_PARAMETER;
 * QXER_HANDLE; QXER_COMMUNICATION. */
int QXAPI VQXSetTrapPort(int handle, int trapType, const void* settings);

/* VQXGetTrapPort - the channel's trap-port records (97 bytes each,
 * QXTRAPPORT_RECORD_SIZE). Returns the number of records (0 or more);
 * QXER_BUFFER_SIZE with the needed size in *len (the records are kept and
 * the next call gets them without a request); trap-module codes as for
 * VQXSetTrapPort. */
int QXAPI VQXGetTrapPort(int handle, void* buf, int* len);

/* VQXGetTrapData - take the oldest stored trap of a type (oldest first).
 * Returns the number of bytes (*len unchanged); QXER_NO_TRAP_DATA;
 * QXER_BUFFER_SIZE with the trap's length in *len (it stays first in line);
 * QXER_PARAMETER (null buf or len, type outside 101-103); QXER_HANDLE. At
 * most MaxTrapCount traps younger than MaxTrapTime are kept per type. */
int QXAPI VQXGetTrapData(int handle, int trapType, void* buf, int* len);

#ifdef __cplusplus
}
#endif

#endif /* ZIROVU_H_ */
