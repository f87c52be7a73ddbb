/* Prints what VQXInitialize returns (and releases when it succeeded), so that
 * a script can check that the installed header, import library and DLLs
 * work together. Exit status 0 when the call was made. */
#include <stdio.h>

#include "zIROVU.h"

int main(void) {
    int rc = VQXInitialize();
    printf("VQXInitialize = %d\n", rc);
    if (rc == QXER_OK) VQXRelease();
    return 0;
}
