// The fifteen exports of zIROVU.dll. Each is a thin frame: BEGIN line,
// the API object's operation, END line with the result, dumps of what
// crossed the boundary.
//
// When the API object cannot be obtained (the named mutex "BasicApi"
// cannot be made, or memory for the object is exhausted) nothing can be
// connected: every export returns QXER_NOT_INITIALIZED, VQXRelease 0, and
// the BEGIN and END lines are written as always.
#include <windows.h>

#include "RUVazav.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("exports");

using zirovu::RUVazav;

namespace {

// Printer names reach the trace only as %s arguments; a null one shows so.
const char* Shown(const char* s) {
    return s != nullptr ? s : "(null)";
}

// Meant for the BEGIN line, before the operation can overwrite *len; a null len shows as 0, just
// like a real length of 0.
int LengthOnEntry(const int* len) {
    return len != nullptr ? *len : 0;
}

}  // namespace

extern "C" {

int QXAPI VQXInitialize(void) {
    QXTRACE("BEGIN VQXInitialize");
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APIInitilaize() : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXInitialize = %d", r);
    return r;
}

int QXAPI VQXRelease(void) {
    QXTRACE("BEGIN VQXRelease");
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APIRelease() : 0;
    QXTRACE("END VQXRelease = %d", r);
    return r;
}

int QXAPI VQXGetDeviceID(unsigned long nameType, const char* printer, unsigned char* buf,
                         int* len) {
    QXTRACE("BEGIN VQXGetDeviceID( type=%d, pname=%s, ... , buflen=%d )",
            static_cast<int>(nameType), Shown(printer), LengthOnEntry(len));
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr
                ? api->APIGetDeviceID(nameType, printer, buf, reinterpret_cast<int32_t*>(len))
                : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXGetDeviceID = %d", r);
    // The dump's size is *len as the operation left it, not r. The test of r must stay: under the
    // size protocol a refused call leaves the needed size in *len, so a buffer of 10 bytes with 40
    // needed would be read 30 bytes past its end.
    if (r >= 0 && buf != nullptr && len != nullptr) QXDUMP(buf, *len);
    return r;
}

int QXAPI VQXGetAvailableChannel(unsigned long nameType, const char* printer, QXCHANNELINFO* buf,
                                 int* len) {
    QXTRACE("BEGIN VQXGetAvailableChannel( type=%d, pname=%s, ... , buflen=%d )",
            static_cast<int>(nameType), Shown(printer), LengthOnEntry(len));
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr
                ? api->APIGetAvailableChannel(nameType, printer, reinterpret_cast<uint8_t*>(buf),
                                              reinterpret_cast<int32_t*>(len))
                : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXGetAvailableChannel = %d", r);
    if (buf != nullptr) {
        // Here r counts entries, not bytes, so it bounds the index into buf; a result below zero
        // gives no pass.
        for (int i = 0; i < r; ++i) {
            QXTRACE("AvailableChannel[%d]= chan=%08X mode=%04X", i,
                    static_cast<unsigned>(buf[i].chan), static_cast<unsigned>(buf[i].mode));
        }
    }
    return r;
}

// unsigned long is 32 bits on Windows, so the casts for the trace lose no bits of channel.
int QXAPI VQXOpenChannel(unsigned long nameType, const char* printer, unsigned long channel) {
    QXTRACE("BEGIN VQXOpenChannel( type=%d, pname=%s, channel=%08X )", static_cast<int>(nameType),
            Shown(printer), static_cast<unsigned>(channel));
    RUVazav* api = RUVazav::GetApiInstance();
    int r =
        api != nullptr ? api->APITOpenChannel(nameType, printer, channel) : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXOpenChannel = %d", r);
    return r;
}

int QXAPI VQXCloseChannel(int handle) {
    QXTRACE("BEGIN VQXCloseChannel( handle=%d )", handle);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APICloseChannel(handle) : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXCloseChannel = %d", r);
    return r;
}

int QXAPI VQXSend(int handle, const unsigned char* data, int len) {
    QXTRACE("BEGIN VQXSend( handle=%d )", handle);
    // Dumped before the operation, so the bytes are in the trace even when the send fails. The
    // test guards the dump alone: a null data or a len below 1 is still passed on to APISend.
    if (data != nullptr && len >= 1) QXDUMP(data, len);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APISend(handle, data, len) : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXSend = %d", r);
    return r;
}

int QXAPI VQXReceive(int handle, unsigned char* buf, int* len, unsigned long timeout) {
    QXTRACE("BEGIN VQXReceive( handle=%d, ... ,timeout=%lu )", handle, timeout);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APIReceive(handle, buf, reinterpret_cast<int32_t*>(len), timeout)
                           : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXReceive = %d", r);
    // The dump goes by r as a byte count, here and in VQXGetStatus, so *len is not read and a
    // result below 1 dumps nothing.
    if (r >= 1 && buf != nullptr) QXDUMP(buf, r);
    return r;
}

int QXAPI VQXGetStatus(int handle, unsigned char* buf, int* len) {
    QXTRACE("BEGIN VQXGetStatus( handle=%d, ... )", handle);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APIGetStatus(handle, buf, reinterpret_cast<int32_t*>(len))
                           : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXGetStatus = %d", r);
    if (r >= 1 && buf != nullptr) QXDUMP(buf, r);
    return r;
}

int QXAPI VQXReceiveCancel(int handle) {
    QXTRACE("BEGIN VQXReceiveCancel( handle=%d )", handle);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APIReceiveCancel(handle) : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXReceiveCancel = %d", r);
    return r;
}

// value comes without a length, so the frame has nothing to bound a dump by and leaves it out of
// the trace.
int QXAPI VQXSetOption(int handle, int command, const void* value) {
    QXTRACE("BEGIN VQXSetOption( handle=%d, cmd=%d, ... )", handle, command);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APISetOption(handle, command, value) : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXSetOption = %d", r);
    return r;
}

int QXAPI VQXGetOption(int handle, int command, void* buf, int* len) {
    QXTRACE("BEGIN VQXGetOption( handle=%d, cmd=%d, ... )", handle, command);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr
                ? api->APIGetOption(handle, command, buf, reinterpret_cast<int32_t*>(len))
                : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXGetOption = %d", r);
    return r;
}

// Traces the address of settings, cut to its low 32 bits in a 64-bit process, not the bytes behind
// it. A non-null settings must point to at least QXTRAPPORT_SETTINGS_SIZE bytes, since
// APISetTrapPort hands that size to the request whatever the trap type.
int QXAPI VQXSetTrapPort(int handle, int trapType, const void* settings) {
    QXTRACE("BEGIN VQXSetTrapPort( Handle=%d, Trap Type=%d, SetTrap data=%X )", handle, trapType,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(settings)));
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APISetTrapPort(handle, trapType, settings) : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXSetTrapPort = %d", r);
    return r;
}

// Returns a count of records while *len is in bytes: three records give 3 and a *len of 3 *
// kTrapPortRecordSize, so r must not be used as a dump size here. After QXER_BUFFER_SIZE the
// channel keeps the records and *len holds the size to bring; the next call is then served without
// asking the trap module again.
int QXAPI VQXGetTrapPort(int handle, void* buf, int* len) {
    QXTRACE("BEGIN VQXGetTrapPort( Handle=%d Buffer length=%d )", handle, LengthOnEntry(len));
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr ? api->APIGetTrapPort(handle, buf, reinterpret_cast<int32_t*>(len))
                           : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXGetTrapPort = %d", r);
    return r;
}

// On success r is the number of bytes copied and *len keeps the caller's value, so only r tells
// how much of buf is filled. A buffer that is too small gets the needed size in *len.
int QXAPI VQXGetTrapData(int handle, int trapType, void* buf, int* len) {
    QXTRACE("BEGIN VQXGetTrapData( Handle=%d, Trap Type=%d )", handle, trapType);
    RUVazav* api = RUVazav::GetApiInstance();
    int r = api != nullptr
                ? api->APIGetTrapData(handle, trapType, buf, reinterpret_cast<int32_t*>(len))
                : QXER_NOT_INITIALIZED;
    QXTRACE("END VQXGetTrapData = %d", r);
    return r;
}

// DllMain runs under the loader lock, where waiting for another thread or loading a library can
// deadlock, so making the named mutex and the API object must stay out of here. FALSE at process
// attach would make the load fail.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    // Loading does no work: the API object is made at the first call.
    return TRUE;
}

}  // extern "C"
