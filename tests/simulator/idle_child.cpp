// A process that does nothing for a while: the starter a simulator watches
// with /PID, ended by the test.
#include <windows.h>

int main() {
    ::Sleep(60000);
    return 0;
}
