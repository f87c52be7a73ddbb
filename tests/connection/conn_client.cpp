// A client process of its own for the tests that follow the core service's
// life beyond its client: connects through zIROVU.dll, waits until the test
// sets the event "ZirovuConnClientExit" (at most 30 s), and exits with the
// result of VQXInitialize, without VQXRelease.
#include <windows.h>

#include "zIROVU.h"

int main() {
    int r = VQXInitialize();
    HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, "ZirovuConnClientExit");
    if (done != nullptr) {
        ::WaitForSingleObject(done, 30000);
        ::CloseHandle(done);
    }
    return r;
}
