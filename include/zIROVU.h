/*
 * zIROVU.h - bidirectional printer communication for 32-bit Windows.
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
 * Size protocol of the functions that fill a buffer: pass the buffer and a
 * pointer to its size in bytes. If the size is too small the call returns
 * QXER_BUFFER_SIZE and writes the needed size back; the answer stays
 * available for a short time, so the next call with a big enough buffer is
 * served without asking the printer again. Nothing is ever copied in part.
 */
#ifndef ZIROVU_H_
#define ZIROVU_H_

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
/* Statuses of the core service's trap module. */
#define QXER_TCM_10 (-32)
#define QXER_TRAP_NOT_REGISTERED (-33)
#define QXER_TCM_01 (-34)
#define QXER_TCM_02 (-35)
#define QXER_TCM_06 (-36)
#define QXER_TCM_09 (-37)

/* ---- Window messages (posted; lParam = channel handle) ----------------- */

#define QXM_RECEIVE (WM_USER + 1)   /* 0x0401: data was queued on the channel */
#define QXM_STATUS (WM_USER + 2)    /* 0x0402: a status was saved */
#define QXM_TRAP (WM_USER + 201)    /* 0x04C9: a trap arrived; wParam = type */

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
    unsigned long chan;   /* channel number, for VQXOpenChannel */
    unsigned short mode;  /* QXCHANNEL_MODE_ bits */
    unsigned short reserved; /* always 0 */
} QXCHANNELINFO;

/* Name types: how the printer name is given. */
#define QXNAME_PORT 0    /* a port or device name, e.g. "LPT1:" */
#define QXNAME_PRINTER 1 /* a Windows printer name, as in the printer folder */
#define QXNAME_IPX 2     /* an IPX name */

/* ---- Options ----------------------------------------------------------- */

#define QXOPT_VALUE1 1         /* unsigned 32-bit value, default 1024 */
#define QXOPT_VALUE2 2         /* unsigned 32-bit value, default 1024 */
#define QXOPT_RECEIVE_WINDOW 3 /* HWND told of received data; VQXReceive never waits */
#define QXOPT_STATUS_WINDOW 4  /* HWND told of status; VQXGetStatus becomes asynchronous */
/* Commands 101 to 103: the window told of traps of that trap type. */
#define QXOPT_TRAP_WINDOW(trapType) ((int)(trapType))

/* Trap types. */
#define QXTRAP_TYPE_FIRST 101
#define QXTRAP_TYPE_LAST 103

/* Value of QXOPT_TRAP_WINDOW for VQXSetOption. */
typedef struct QXTRAPWINDOWSETTING {
    int enable; /* 1: use hwnd; any other value: no window */
    HWND hwnd;
} QXTRAPWINDOWSETTING;

/* Sizes of the trap-port blocks. */
#define QXTRAPPORT_SETTINGS_SIZE 44 /* VQXSetTrapPort registration data */
#define QXTRAPPORT_RECORD_SIZE 97   /* one record of VQXGetTrapPort */

/* ---- Functions --------------------------------------------------------- */

/* Connects to the core service, starting it when it is installed as a plain
 * executable, and retrying for the configured time. Counted: later calls
 * only count. Returns 0, QXER_NOT_INITIALIZED, QXER_SERVICE_STOPPED or
 * QXER_OTHER_SESSION. */
int QXAPI VQXInitialize(void);

/* Counts one VQXInitialize down; the last one disconnects and closes every
 * channel. Always returns 0. */
int QXAPI VQXRelease(void);

/* Copies the printer's device ID (not terminated) into buf and its length
 * into *len. Returns 0, or QXER_BUFFER_SIZE with the needed length in *len
 * (the ID is kept for one second for the next call). */
int QXAPI VQXGetDeviceID(unsigned long nameType, const char* printer, unsigned char* buf,
                         int* len);

/* Fills buf with QXCHANNELINFO entries; *len is the buffer size in bytes.
 * Returns the number of entries, or QXER_BUFFER_SIZE with entries x 8 in
 * *len. The spool channel, when offered, is the last entry. */
int QXAPI VQXGetAvailableChannel(unsigned long nameType, const char* printer,
                                 QXCHANNELINFO* buf, int* len);

/* Opens one of the printer's channels (a chan of its channel list).
 * Returns the channel handle (> 0). */
int QXAPI VQXOpenChannel(unsigned long nameType, const char* printer, unsigned long channel);

/* Closes a channel; queued data is thrown away, a spool job is ended.
 * Returns 0 or QXER_HANDLE. */
int QXAPI VQXCloseChannel(int handle);

/* Sends len bytes. Returns len on success. */
int QXAPI VQXSend(int handle, const unsigned char* data, int len);

/* Takes the oldest received data. Waits up to timeout ms (0xFFFFFFFF: no
 * limit) unless the channel has a receive window. Returns the byte count,
 * QXER_TIMEOUT, QXER_NO_DATA (cancelled / nothing queued in window mode) or
 * QXER_BUFFER_SIZE with the needed length in *len (the data stays queued). */
int QXAPI VQXReceive(int handle, unsigned char* buf, int* len, unsigned long timeout);

/* Reads the channel's status. Without a status window: asks and waits;
 * returns the status length. With a status window: sends the request and
 * returns 0; QXM_STATUS follows and the next call returns the status. */
int QXAPI VQXGetStatus(int handle, unsigned char* buf, int* len);

/* Ends the VQXReceive calls that wait on the channel at this moment with
 * QXER_NO_DATA. Returns 0. */
int QXAPI VQXReceiveCancel(int handle);

/* Sets an option. value points to an unsigned 32-bit value or HWND
 * (commands 1-4) or to a QXTRAPWINDOWSETTING (commands 101-103; the trap
 * type must be registered with VQXSetTrapPort). */
int QXAPI VQXSetOption(int handle, int command, const void* value);

/* Reads an option into a 4-byte buffer. Returns 0, or QXER_BUFFER_SIZE
 * with 4 in *len. */
int QXAPI VQXGetOption(int handle, int command, void* buf, int* len);

/* Registers a trap type (101-103) on the channel with 44 bytes of
 * trap-port settings. Returns 0 or a trap-module code. */
int QXAPI VQXSetTrapPort(int handle, int trapType, const void* settings);

/* Copies the channel's 97-byte trap-port records. Returns the number of
 * records, or QXER_BUFFER_SIZE with the needed size in *len (the records
 * are kept for the next call). */
int QXAPI VQXGetTrapPort(int handle, void* buf, int* len);

/* Takes the oldest trap data of a type. Returns the byte count,
 * QXER_NO_TRAP_DATA, or QXER_BUFFER_SIZE with the needed size in *len. */
int QXAPI VQXGetTrapData(int handle, int trapType, void* buf, int* len);

#ifdef __cplusplus
}
#endif

#endif /* ZIROVU_H_ */
