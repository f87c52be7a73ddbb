/*
 * A C99 application of zIROVU.dll: includes only the public header, links
 * the import library, and checks what a C caller sees before any core
 * service is reachable: the record layout, the window-message numbers, the
 * calling convention of the exports, VQXInitialize failing, VQXRelease
 * succeeding, and the argument checks that come before initialisation.
 *
 * The core service's install key ("vQXSvc") is taken away for the run, so
 * that VQXInitialize cannot start anything, and put back at the end. It is
 * the key of the registry's 32-bit view, which both builds of the library
 * read (a 64-bit program asks for it with KEY_WOW64_32KEY).
 * Exit status 0 when every check holds.
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zIROVU.h"

static int g_failures = 0;

#define CHECK_EQ(actual, expected)                                                                \
    do {                                                                                          \
        long a_ = (long)(actual), e_ = (long)(expected);                                          \
        if (a_ != e_) {                                                                           \
            printf("FAIL %s:%d: %s is %ld, expected %ld\n", __FILE__, __LINE__, #actual, a_, e_); \
            ++g_failures;                                                                         \
        }                                                                                         \
    } while (0)

/* ---- The install key, saved and restored value by value ---------------- */

#define SERVICE_KEY "SOFTWARE\\VARNO\\zIROVU\\vQXSvc"
#ifdef _WIN64
#define KEY_VIEW KEY_WOW64_32KEY
#else
#define KEY_VIEW 0
#endif
#define MAX_SAVED 16

typedef struct SavedValue {
    char name[256];
    DWORD type;
    BYTE data[1024];
    DWORD size;
} SavedValue;

static SavedValue g_saved[MAX_SAVED];
static int g_savedCount = -1; /* -1: there was no key */

/* Returns 0 when the key is out of the way (saved first if it existed). */
static int RemoveServiceKey(void) {
    HKEY key;
    DWORD subkeys = 0, values = 0, i;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERVICE_KEY, 0, KEY_ALL_ACCESS | KEY_VIEW, &key) !=
        ERROR_SUCCESS)
        return 0;
    if (RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL,
                         NULL) != ERROR_SUCCESS ||
        subkeys != 0 || values > MAX_SAVED) {
        printf("FAIL: %s has subkeys or too many values to put back; not touched\n", SERVICE_KEY);
        RegCloseKey(key);
        return -1;
    }
    g_savedCount = 0;
    for (i = 0; i < values; ++i) {
        SavedValue* v = &g_saved[g_savedCount];
        DWORD nameLen = sizeof(v->name);
        v->size = sizeof(v->data);
        if (RegEnumValueA(key, i, v->name, &nameLen, NULL, &v->type, v->data, &v->size) !=
            ERROR_SUCCESS) {
            printf("FAIL: cannot save value %lu of %s\n", (unsigned long)i, SERVICE_KEY);
            RegCloseKey(key);
            g_savedCount = -1;
            return -1;
        }
        ++g_savedCount;
    }
    RegCloseKey(key);
    return RegDeleteKeyExA(HKEY_LOCAL_MACHINE, SERVICE_KEY, KEY_VIEW, 0) == ERROR_SUCCESS ? 0 : -1;
}

static void RestoreServiceKey(void) {
    HKEY key;
    int i;
    if (g_savedCount < 0) return;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SERVICE_KEY, 0, NULL, 0, KEY_ALL_ACCESS | KEY_VIEW,
                        NULL, &key, NULL) != ERROR_SUCCESS) {
        printf("FAIL: cannot put %s back\n", SERVICE_KEY);
        ++g_failures;
        return;
    }
    for (i = 0; i < g_savedCount; ++i) {
        RegSetValueExA(key, g_saved[i].name, 0, g_saved[i].type, g_saved[i].data, g_saved[i].size);
    }
    RegCloseKey(key);
}

/* ---- What a C caller relies on ------------------------------------------ */

static void CheckDeclarations(void) {
    /* The exports are plain cdecl functions. */
    int(__cdecl * initialize)(void) = VQXInitialize;
    int(__cdecl * send)(int, const unsigned char*, int) = VQXSend;
    int(__cdecl * open)(unsigned long, const char*, unsigned long) = VQXOpenChannel;
    (void)initialize;
    (void)send;
    (void)open;

    CHECK_EQ(sizeof(QXCHANNELINFO), 8);
    CHECK_EQ(offsetof(QXCHANNELINFO, chan), 0);
    CHECK_EQ(offsetof(QXCHANNELINFO, mode), 4);
    CHECK_EQ(sizeof(((QXCHANNELINFO*)0)->chan), 4);
    CHECK_EQ(offsetof(QXCHANNELINFO, reserved), 6);
    /* The trap-window setting holds a pointer-sized window handle. */
    CHECK_EQ(offsetof(QXTRAPWINDOWSETTING, enable), 0);
#ifdef _WIN64
    CHECK_EQ(sizeof(HWND), 8);
    CHECK_EQ(sizeof(QXTRAPWINDOWSETTING), 16);
    CHECK_EQ(offsetof(QXTRAPWINDOWSETTING, hwnd), 8);
#else
    CHECK_EQ(sizeof(HWND), 4);
    CHECK_EQ(sizeof(QXTRAPWINDOWSETTING), 8);
    CHECK_EQ(offsetof(QXTRAPWINDOWSETTING, hwnd), 4);
#endif
    CHECK_EQ(QXM_RECEIVE, 0x0401);
    CHECK_EQ(QXM_STATUS, 0x0402);
    CHECK_EQ(QXM_TRAP, 0x04C9);
    CHECK_EQ(QXCHANNEL_SPOOL, 1);
    CHECK_EQ(QXTRAPPORT_SETTINGS_SIZE, 44);
    CHECK_EQ(QXTRAPPORT_RECORD_SIZE, 97);
}

static void CheckCallsWithoutCoreService(void) {
    unsigned char buffer[64];
    int length = sizeof(buffer);
    const unsigned char data[2] = {1, 2};

    /* Before initialisation: argument checks first, then "not initialised". */
    CHECK_EQ(VQXRelease(), 0);
    CHECK_EQ(VQXGetDeviceID(QXNAME_PRINTER, NULL, buffer, &length), QXER_PARAMETER);
    CHECK_EQ(VQXGetTrapData(0, QXTRAP_TYPE_FIRST, buffer, &length), QXER_HANDLE);
    CHECK_EQ(VQXSend(1, NULL, 2), QXER_PARAMETER);
    CHECK_EQ(VQXSend(1, data, 0), QXER_PARAMETER);
    CHECK_EQ(VQXSend(1, data, 2), QXER_NOT_INITIALIZED);
    CHECK_EQ(VQXCloseChannel(5), QXER_NOT_INITIALIZED);

    /* No core service is installed: the connection fails at once. */
    CHECK_EQ(VQXInitialize(), QXER_NOT_INITIALIZED);
    CHECK_EQ(VQXCloseChannel(5), QXER_NOT_INITIALIZED);
    CHECK_EQ(VQXRelease(), 0);
}

int main(void) {
    CheckDeclarations();
    if (RemoveServiceKey() != 0) return 1;
    CheckCallsWithoutCoreService();
    RestoreServiceKey();
    if (g_failures == 0) printf("OK: C consumer of zIROVU.dll\n");
    return g_failures == 0 ? 0 : 1;
}
