// vQXUtil.dll: writes trace lines and hex dumps to a file.
//
// Line layout:
//   2026-12-22 15:40:01.123 P0000012C T00000130 exports(57) BEGIN VQXInitialize
// Dump layout: one header line "DUMP <count> bytes", then 16 bytes a row:
//   2026-12-22 15:40:01.123 P0000012C T00000130 exports(60)   0000: 41 42 ...  |AB..|
//
// Settings are read once per process at the first call. Each line is built
// on the caller's stack and written with one WriteFile under a critical
// section, so lines of different threads never mix and a caller waits at
// most for one other line's write.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../common/UniqueHandle.h"
#include "QxTrace.h"
#include "common/RegistryView.h"

namespace {

constexpr int kLineCapacity = 2048;

struct TraceSink {
    CRITICAL_SECTION lock;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD mask = 0;
};

TraceSink* g_sink = nullptr;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

// The trace facility's settings key, open for reading; empty when missing.
zirovu::UniqueRegistryKey OpenSettingsKey() {
    zirovu::UniqueRegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VARNO\\vQXUtil", 0,
                      KEY_READ | ZIROVU_REGISTRY_VIEW, key.Receive()) != ERROR_SUCCESS)
        key.Take();  // nothing was opened
    return key;
}

bool ReadRegistryString(const char* name, char* out, DWORD size) {
    zirovu::UniqueRegistryKey key = OpenSettingsKey();
    if (!key) return false;
    DWORD type = 0, len = size - 1;
    LONG rc = RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(out), &len);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    out[len < size ? len : size - 1] = '\0';
    return out[0] != '\0';
}

bool ReadRegistryDword(const char* name, DWORD* out) {
    zirovu::UniqueRegistryKey key = OpenSettingsKey();
    if (!key) return false;
    DWORD type = 0, len = sizeof(DWORD);
    LONG rc = RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(out), &len);
    return rc == ERROR_SUCCESS && type == REG_DWORD;
}

BOOL CALLBACK OpenSink(PINIT_ONCE, PVOID, PVOID*) {
    char path[MAX_PATH] = {0};
    DWORD n = GetEnvironmentVariableA("QXTRACE_FILE", path, sizeof(path));
    bool named = n > 0 && n < sizeof(path);
    if (!named) named = ReadRegistryString("TraceFile", path, sizeof(path));
    if (!named) return TRUE;  // no setting: write nothing

    DWORD mask = 0xFFFFFFFFu;
    char level[32] = {0};
    n = GetEnvironmentVariableA("QXTRACE_LEVEL", level, sizeof(level));
    if (n > 0 && n < sizeof(level)) {
        mask = static_cast<DWORD>(strtoul(level, nullptr, 0));
    } else {
        DWORD value;
        if (ReadRegistryDword("TraceLevel", &value)) mask = value;
    }

    HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return TRUE;
    auto* sink = new (std::nothrow) TraceSink;
    if (sink == nullptr) {
        CloseHandle(file);
        return TRUE;
    }
    InitializeCriticalSection(&sink->lock);
    sink->file = file;
    sink->mask = mask;
    g_sink = sink;
    return TRUE;
}

TraceSink* SinkFor(int level) {
    InitOnceExecuteOnce(&g_once, OpenSink, nullptr, nullptr);
    TraceSink* sink = g_sink;
    if (sink == nullptr || (static_cast<DWORD>(level) & sink->mask) == 0) return nullptr;
    return sink;
}

// The longest source name a line shows; the head must leave room for a
// whole dump row behind it.
constexpr int kSourceShown = 64;

// Writes the common line head into buf; returns its length.
int FormatHead(char* buf, int capacity, const char* source, int line) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    int n = snprintf(buf, capacity, "%04u-%02u-%02u %02u:%02u:%02u.%03u P%08lX T%08lX %.*s(%d) ",
                     t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                     GetCurrentProcessId(), GetCurrentThreadId(), kSourceShown,
                     source ? source : "?", line);
    return n < 0 ? 0 : (n >= capacity ? capacity - 1 : n);
}

void WriteLine(TraceSink* sink, char* buf, int len) {
    // Lines end in CR LF; a line that filled the buffer is cut.
    if (len > kLineCapacity - 2) len = kLineCapacity - 2;
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
    buf[len++] = '\r';
    buf[len++] = '\n';
    EnterCriticalSection(&sink->lock);
    DWORD written = 0;
    WriteFile(sink->file, buf, static_cast<DWORD>(len), &written, nullptr);
    LeaveCriticalSection(&sink->lock);
}

void TraceV(int level, const char* source, int line, const char* format, va_list args) {
    TraceSink* sink = SinkFor(level);
    if (sink == nullptr || format == nullptr) return;
    char buf[kLineCapacity];
    int head = FormatHead(buf, kLineCapacity - 2, source, line);
    int n = vsnprintf(buf + head, kLineCapacity - 2 - head, format, args);
    int len = n < 0 ? head : head + n;
    if (len > kLineCapacity - 3) len = kLineCapacity - 3;
    WriteLine(sink, buf, len);
}

}  // namespace

extern "C" void __cdecl QxTrace_M(int level, const char* source, int line, const char* format,
                                  ...) {
    va_list args;
    va_start(args, format);
    TraceV(level, source, line, format, args);
    va_end(args);
}

extern "C" void __cdecl QxTrace(int level, const char* source, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(level, source, line, format, args);
    va_end(args);
}

extern "C" void __cdecl QxDump(int level, const char* source, int line, const void* data,
                               int count) {
    TraceSink* sink = SinkFor(level);
    if (sink == nullptr) return;
    char buf[kLineCapacity];
    int head = FormatHead(buf, kLineCapacity - 2, source, line);
    int len = head + snprintf(buf + head, kLineCapacity - 2 - head, "DUMP %d bytes", count);
    WriteLine(sink, buf, len);
    if (data == nullptr || count <= 0) return;

    const auto* bytes = static_cast<const unsigned char*>(data);
    static const char kHex[] = "0123456789ABCDEF";
    for (int row = 0; row < count; row += 16) {
        int n = head;
        n += snprintf(buf + n, kLineCapacity - n, "  %04X: ", row);
        for (int i = 0; i < 16; ++i) {
            if (row + i < count) {
                buf[n++] = kHex[bytes[row + i] >> 4];
                buf[n++] = kHex[bytes[row + i] & 15];
                buf[n++] = ' ';
            } else {
                buf[n++] = ' ';
                buf[n++] = ' ';
                buf[n++] = ' ';
            }
        }
        buf[n++] = ' ';
        buf[n++] = '|';
        for (int i = 0; i < 16 && row + i < count; ++i) {
            unsigned char c = bytes[row + i];
            buf[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        buf[n++] = '|';
        WriteLine(sink, buf, n);
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
