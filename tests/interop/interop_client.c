/*
 * One application of zIROVU.dll for the mixed-architecture tests: built from
 * the same source for 32-bit and for 64-bit, it uses only the public header
 * and the import library, as any application does, and goes through one
 * session against the laser printer of the running core service:
 *
 *   connected <pid> <bits>   VQXInitialize succeeded (bits: 32 or 64); then
 *                            it waits for the
 *                            go event, so that the other client is connected
 *                            too before either starts its calls
 *   deviceid <text>          VQXGetDeviceID of the port
 *   received <hex>           what came back for VQXSend of <tag> (the laser
 *                            printer echoes), through VQXReceive
 *   status <hex>             VQXGetStatus with a status window: the first call
 *                            returns 0, QXM_STATUS arrives, the second call
 *                            gives the bytes
 *   ready <handle>           trap type 101 registered with a trap window; it
 *                            now waits for a trap
 *   trap <hex>               QXM_TRAP arrived (wParam 101, lParam the handle);
 *                            VQXGetTrapData gave these bytes
 *   done                     channel closed, library released
 *
 *   interop_client <tag> <go event name>
 *
 * Exit status 0 when every step worked; otherwise the step's number, with a
 * "FAIL" line. Every wait has a time-out, so it never hangs a test.
 */
#include <stdio.h>
#include <string.h>

#include "zIROVU.h"

#define WAIT_MS 20000

static void PrintHex(const char* what, const unsigned char* bytes, int length) {
    int i;
    printf("%s ", what);
    for (i = 0; i < length; ++i) printf("%02x", bytes[i]);
    printf("\n");
    fflush(stdout);
}

static int Fail(int step, const char* what, int result) {
    printf("FAIL step %d: %s (%d)\n", step, what, result);
    fflush(stdout);
    return step;
}

/* Waits for a message of the window; 1 when it came with the channel
 * handle as lParam (and the trap type as wParam, when trapType is not 0). */
static int WaitForMessage(HWND window, UINT message, int handle, WPARAM trapType) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        DWORD elapsed;
        while (PeekMessageA(&m, window, message, message, PM_REMOVE)) {
            if (m.lParam == (LPARAM)handle && (trapType == 0 || m.wParam == trapType)) return 1;
        }
        elapsed = GetTickCount() - start;
        if (elapsed >= WAIT_MS) return 0;
        MsgWaitForMultipleObjects(0, NULL, FALSE, WAIT_MS - elapsed, QS_POSTMESSAGE);
    }
}

static int Session(const char* tag, HWND window) {
    const char* port = "LPT1:";
    unsigned char buffer[512];
    unsigned char settings[QXTRAPPORT_SETTINGS_SIZE];
    QXTRAPWINDOWSETTING trapWindow;
    int length, rc, handle;

    length = sizeof(buffer);
    rc = VQXGetDeviceID(QXNAME_PORT, port, buffer, &length);
    if (rc != 0) return Fail(3, "VQXGetDeviceID", rc);
    printf("deviceid %.*s\n", length, (const char*)buffer);

    handle = VQXOpenChannel(QXNAME_PORT, port, 2);
    if (handle <= 0) return Fail(4, "VQXOpenChannel", handle);

    rc = VQXSend(handle, (const unsigned char*)tag, (int)strlen(tag));
    if (rc != (int)strlen(tag)) return Fail(5, "VQXSend", rc);
    length = sizeof(buffer);
    rc = VQXReceive(handle, buffer, &length, WAIT_MS);
    if (rc < 0) return Fail(6, "VQXReceive", rc);
    PrintHex("received", buffer, rc);

    rc = VQXSetOption(handle, QXOPT_STATUS_WINDOW, &window);
    if (rc != 0) return Fail(7, "VQXSetOption(QXOPT_STATUS_WINDOW)", rc);
    length = sizeof(buffer);
    rc = VQXGetStatus(handle, buffer, &length);
    if (rc != 0) return Fail(8, "VQXGetStatus with a window", rc);
    if (!WaitForMessage(window, QXM_STATUS, handle, 0)) return Fail(9, "no QXM_STATUS", 0);
    length = sizeof(buffer);
    rc = VQXGetStatus(handle, buffer, &length);
    if (rc <= 0) return Fail(10, "VQXGetStatus after QXM_STATUS", rc);
    PrintHex("status", buffer, rc);

    memset(settings, 0, sizeof(settings));
    settings[0] = 1;
    rc = VQXSetTrapPort(handle, 101, settings);
    if (rc != 0) return Fail(11, "VQXSetTrapPort", rc);
    trapWindow.enable = 1;
    trapWindow.hwnd = window;
    rc = VQXSetOption(handle, QXOPT_TRAP_WINDOW(101), &trapWindow);
    if (rc != 0) return Fail(12, "VQXSetOption(QXOPT_TRAP_WINDOW)", rc);
    printf("ready %d\n", handle);
    fflush(stdout);
    if (!WaitForMessage(window, QXM_TRAP, handle, 101)) return Fail(13, "no QXM_TRAP", 0);
    length = sizeof(buffer);
    rc = VQXGetTrapData(handle, 101, buffer, &length);
    if (rc < 0) return Fail(14, "VQXGetTrapData", rc);
    PrintHex("trap", buffer, rc);

    rc = VQXCloseChannel(handle);
    if (rc != 0) return Fail(15, "VQXCloseChannel", rc);
    return 0;
}

int main(int argc, char** argv) {
    HANDLE go;
    HWND window;
    int rc;
    if (argc != 3) {
        printf("usage: interop_client <tag> <go event name>\n");
        return 90;
    }
    /* Opened before connecting: the test has made it, in the namespace that
     * 32-bit and 64-bit processes share. */
    go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (go == NULL) return Fail(1, "OpenEvent(go)", (int)GetLastError());
    window = CreateWindowExA(0, "STATIC", "interop", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (window == NULL) return Fail(1, "CreateWindowEx", (int)GetLastError());

    rc = VQXInitialize();
    if (rc != 0) return Fail(2, "VQXInitialize", rc);
    printf("connected %lu %d\n", (unsigned long)GetCurrentProcessId(), (int)(8 * sizeof(void*)));
    fflush(stdout);
    if (WaitForSingleObject(go, WAIT_MS) != WAIT_OBJECT_0) {
        VQXRelease();
        return Fail(2, "no go", 0);
    }

    rc = Session(argv[1], window);
    VQXRelease();
    DestroyWindow(window);
    CloseHandle(go);
    if (rc == 0) {
        printf("done\n");
        fflush(stdout);
    }
    return rc;
}
