/* minimal.c - say hello to a printer through zIROVU.dll.
 *
 *   minimal.exe ["printer name"]
 *
 * Lists the printer's channels, opens the first one that can both send and
 * receive, sends a line and prints the printer's reply. */
#include <ctype.h>
#include <stdio.h>

#include "zIROVU.h"

#define SEND_RECEIVE (QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_RECEIVE)

static int failed(const char* call, int code) {
    fprintf(stderr, "%s failed: %d\n", call, code);
    return 1;
}

int main(int argc, char** argv) {
    const char* printer = argc > 1 ? argv[1] : "VARNO LaserPro 5200";
    static const unsigned char hello[] = "Hello, printer\r\n";
    QXCHANNELINFO channels[16];
    unsigned char reply[256];
    unsigned long chan = 0;
    /* status stays 1 until the reply is printed, so each early goto exits with failure. */
    int len, count, handle, rc, i, status = 1;

    rc = VQXInitialize();
    if (rc != QXER_OK) return failed("VQXInitialize", rc);

    len = sizeof channels;
    count = VQXGetAvailableChannel(QXNAME_PRINTER, printer, channels, &len);
    if (count < 0) {
        failed("VQXGetAvailableChannel", count);
        goto release;
    }
    for (i = 0; i < count; i++) {
        printf("channel %lu, mode 0x%04x\n", channels[i].chan, channels[i].mode);
        /* Both bits must be set; chan == 0 means none chosen yet, so the first match wins while
           the loop goes on listing the rest. */
        if (chan == 0 && (channels[i].mode & SEND_RECEIVE) == SEND_RECEIVE) chan = channels[i].chan;
    }
    if (chan == 0) {
        fprintf(stderr, "%s has no channel that sends and receives\n", printer);
        goto release;
    }

    handle = VQXOpenChannel(QXNAME_PRINTER, printer, chan);
    if (handle <= 0) {
        failed("VQXOpenChannel", handle);
        goto release;
    }
    /* sizeof counts the terminating NUL: 17 - 1 sends the 16 bytes of text. */
    rc = VQXSend(handle, hello, (int)sizeof hello - 1);
    if (rc < 0) {
        failed("VQXSend", rc);
        goto close;
    }
    /* len was last used for the channel array, so it is set again to the size of reply, 256. */
    len = sizeof reply;
    rc = VQXReceive(handle, reply, &len, 5000); /* wait up to 5 s */
    if (rc < 0) {
        failed("VQXReceive", rc);
        goto close;
    }
    printf("reply (%d bytes): ", rc);
    /* Bounded by rc, not by a NUL; unsigned bytes keep isprint's argument in range. */
    for (i = 0; i < rc; i++) putchar(isprint(reply[i]) ? reply[i] : '.');
    putchar('\n');
    status = 0;

/* Success falls through both labels too, closing the handle before the library is released; a
   failed close turns status back to 1. */
close:
    rc = VQXCloseChannel(handle);
    if (rc != QXER_OK) status = failed("VQXCloseChannel", rc);
release:
    VQXRelease();
    return status;
}
