/* minimal.c - say hello to a printer through zIROVU.dll.
 *
 *   minimal.exe                  the printer on port LPT1: (the simulator's laser)
 *   minimal.exe --port PORT      a printer by its port name
 *   minimal.exe "printer name"   a printer of the Windows spooler
 *
 * Lists the printer's channels, opens the first one that can both send and
 * receive, sends a line and prints the printer's reply. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "zIROVU.h"

#define SEND_RECEIVE (QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_RECEIVE)

static int failed(const char* call, int code) {
    fprintf(stderr, "%s failed: %d\n", call, code);
    return 1;
}

int main(int argc, char** argv) {
    unsigned long nameType = QXNAME_PORT;
    const char* printer = "LPT1:";
    static const unsigned char hello[] = "Hello, printer\r\n";
    QXCHANNELINFO channels[16];
    unsigned char reply[256];
    unsigned long chan = 0;
    int len, count, handle, rc, i, status = 1;

    if (argc == 3 && strcmp(argv[1], "--port") == 0) {
        printer = argv[2];
    } else if (argc == 2 && argv[1][0] != '-') {
        nameType = QXNAME_PRINTER;
        printer = argv[1];
    } else if (argc != 1) {
        fprintf(stderr, "usage: minimal [--port PORT | \"printer name\"]\n");
        return 2;
    }

    rc = VQXInitialize();
    if (rc != QXER_OK) return failed("VQXInitialize", rc);

    len = sizeof channels;
    count = VQXGetAvailableChannel(nameType, printer, channels, &len);
    if (count < 0) {
        failed("VQXGetAvailableChannel", count);
        goto release;
    }
    for (i = 0; i < count; i++) {
        printf("channel %lu, mode 0x%04x\n", channels[i].chan, channels[i].mode);
        if (chan == 0 && (channels[i].mode & SEND_RECEIVE) == SEND_RECEIVE) chan = channels[i].chan;
    }
    if (chan == 0) {
        fprintf(stderr, "%s has no channel that sends and receives\n", printer);
        goto release;
    }

    handle = VQXOpenChannel(nameType, printer, chan);
    if (handle <= 0) {
        failed("VQXOpenChannel", handle);
        goto release;
    }
    rc = VQXSend(handle, hello, (int)sizeof hello - 1);
    if (rc < 0) {
        failed("VQXSend", rc);
        goto close;
    }
    len = sizeof reply;
    rc = VQXReceive(handle, reply, &len, 5000); /* wait up to 5 s */
    if (rc < 0) {
        failed("VQXReceive", rc);
        goto close;
    }
    printf("reply (%d bytes): ", rc);
    for (i = 0; i < rc; i++) putchar(isprint(reply[i]) ? reply[i] : '.');
    putchar('\n');
    status = 0;

close:
    rc = VQXCloseChannel(handle);
    if (rc != QXER_OK) status = failed("VQXCloseChannel", rc);
release:
    VQXRelease();
    return status;
}
