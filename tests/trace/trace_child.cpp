// Helper program of the trace tests: a process whose trace settings come
// only from the environment block and the registry its parent chose.
//
//   trace_child <level>...   writes, for each level, one line
//                            "line at level <level>" and a 4-byte dump
//                            "LVL" + level byte, both at that level.
#include <windows.h>

#include <cstdlib>

#include "QxTrace.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        int level = static_cast<int>(std::strtoul(argv[i], nullptr, 0));
        QxTrace_M(level, "child", i, "line at level %d", level);
        const unsigned char bytes[4] = {'L', 'V', 'L', static_cast<unsigned char>(level)};
        QxDump(level, "child", i, bytes, sizeof(bytes));
    }
    return 0;
}
