/* Compiled (not linked) as C and as C++ with every warning an error: the
 * public header must stand on its own, guard itself against a second
 * inclusion, and need nothing beyond the language and <windows.h>. */
#include "zIROVU.h"
#include "zIROVU.h"

typedef int (*QxInitializeFn)(void);

int UsesTheHeader(void);

int UsesTheHeader(void) {
    QXCHANNELINFO entries[2];
    QXTRAPWINDOWSETTING trapWindow;
    QxInitializeFn initialize = &VQXInitialize;
    entries[0].chan = QXCHANNEL_SPOOL;
    entries[0].mode = QXCHANNEL_MODE_SEND;
    entries[0].reserved = 0;
    entries[1] = entries[0];
    trapWindow.enable = 1;
    trapWindow.hwnd = NULL;
    (void)trapWindow;
    return (int)sizeof(entries) + QXOPT_TRAP_WINDOW(QXTRAP_TYPE_FIRST) + QXER_PARAMETER +
           (initialize != NULL);
}
