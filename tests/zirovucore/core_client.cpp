// A client process of zIROVU.dll for the tests of zirovu-core: runs the
// steps given on its command line in order and prints one line per step.
//
//   init                      VQXInitialize
//   devid <type> <name>       VQXGetDeviceID; prints "devid <rc> <text>"
//   open <type> <name> <chan> VQXOpenChannel; the handle is kept
//   send <text>               VQXSend on the kept handle, then VQXReceive (3 s);
//                             prints "reply <rc> <text>"
//   echo <n>                  VQXSend of n bytes (every byte value) on the kept
//                             handle, then VQXReceive (5 s each) until n bytes are
//                             back; prints "echo <send rc> <bytes back> <items>
//                             same|differ" (n back in any number of items, same
//                             bytes in the same order, is success)
//   trap <type>               VQXSetTrapPort on the kept handle
//   jobs <n> <type> <name> <chan>
//                             n times: VQXOpenChannel, VQXSetTrapPort 101,
//                             VQXSend "job" and VQXReceive its echo (3 s),
//                             VQXCloseChannel; prints "jobs <done> <rc>"
//   wait <ms>                 Sleep
//   mark <file>               creates the file (the test knows this step was reached)
//   release                   VQXRelease
//
// Exits 0 when every step succeeded, else with the number of the first
// step that failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zIROVU.h"

namespace {

// Sends n bytes of a pattern that holds every byte value and takes back
// what the echoing channel returns, in as many items as it comes in.
bool Echo(int handle, int n) {
    std::vector<unsigned char> sent(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) sent[k] = static_cast<unsigned char>(k * 7 + n);
    const int rc = VQXSend(handle, sent.data(), n);
    std::vector<unsigned char> back;
    int items = 0;
    std::vector<unsigned char> buf(1 << 20);
    while (rc == n && static_cast<int>(back.size()) < n) {
        int len = static_cast<int>(buf.size());
        const int got = VQXReceive(handle, buf.data(), &len, 5000);
        if (got <= 0) break;
        back.insert(back.end(), buf.begin(), buf.begin() + got);
        ++items;
    }
    const bool same = back == sent;
    std::printf("echo %d %d %d %s\n", rc, static_cast<int>(back.size()), items,
                same ? "same" : "differ");
    return rc == n && same;
}

}  // namespace

int main(int argc, char** argv) {
    int handle = 0;
    int failed = 0;
    for (int i = 1; i < argc && failed == 0; ++i) {
        const std::string step = argv[i];
        const int number = i;
        auto need = [&](int n) {
            if (i + n >= argc) {
                std::printf("%s needs %d arguments\n", step.c_str(), n);
                std::exit(100);
            }
        };
        if (step == "init") {
            int rc = VQXInitialize();
            std::printf("init %d\n", rc);
            if (rc != QXER_OK) failed = number;
        } else if (step == "devid") {
            need(2);
            unsigned long type = std::strtoul(argv[++i], nullptr, 10);
            const char* name = argv[++i];
            unsigned char id[65536];
            int len = sizeof(id);
            int rc = VQXGetDeviceID(type, name, id, &len);
            std::printf("devid %d %.*s\n", rc, rc == 0 ? len : 0, reinterpret_cast<char*>(id));
            if (rc != 0) failed = number;
        } else if (step == "open") {
            need(3);
            unsigned long type = std::strtoul(argv[++i], nullptr, 10);
            const char* name = argv[++i];
            unsigned long chan = std::strtoul(argv[++i], nullptr, 10);
            handle = VQXOpenChannel(type, name, chan);
            std::printf("open %d\n", handle);
            if (handle <= 0) failed = number;
        } else if (step == "send") {
            need(1);
            const char* text = argv[++i];
            int rc = VQXSend(handle, reinterpret_cast<const unsigned char*>(text),
                             static_cast<int>(std::strlen(text)));
            unsigned char reply[1024];
            int len = sizeof(reply);
            int got = rc > 0 ? VQXReceive(handle, reply, &len, 3000) : rc;
            std::printf("reply %d %.*s\n", got, got > 0 ? got : 0, reinterpret_cast<char*>(reply));
            if (got <= 0) failed = number;
        } else if (step == "echo") {
            need(1);
            if (!Echo(handle, std::atoi(argv[++i]))) failed = number;
        } else if (step == "trap") {
            need(1);
            int type = std::atoi(argv[++i]);
            unsigned char settings[QXTRAPPORT_SETTINGS_SIZE] = {};
            int rc = VQXSetTrapPort(handle, type, settings);
            std::printf("trap %d\n", rc);
            if (rc != 0) failed = number;
        } else if (step == "jobs") {
            need(4);
            const int n = std::atoi(argv[++i]);
            unsigned long type = std::strtoul(argv[++i], nullptr, 10);
            const char* name = argv[++i];
            unsigned long chan = std::strtoul(argv[++i], nullptr, 10);
            int done = 0, rc = 0;
            for (; done < n && rc >= 0; ++done) {
                const int h = VQXOpenChannel(type, name, chan);
                unsigned char settings[QXTRAPPORT_SETTINGS_SIZE] = {};
                rc = h > 0 ? VQXSetTrapPort(h, 101, settings) : h;
                if (rc >= 0) rc = VQXSend(h, reinterpret_cast<const unsigned char*>("job"), 3);
                unsigned char reply[64];
                int len = sizeof(reply);
                if (rc > 0) rc = VQXReceive(h, reply, &len, 3000);
                if (h > 0) VQXCloseChannel(h);
                if (rc < 0) break;
            }
            std::printf("jobs %d %d\n", done, rc);
            if (rc < 0) failed = number;
        } else if (step == "wait") {
            need(1);
            ::Sleep(static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (step == "mark") {
            need(1);
            HANDLE f =
                ::CreateFileA(argv[++i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
        } else if (step == "release") {
            std::printf("release %d\n", VQXRelease());
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 100;
        }
        std::fflush(stdout);
    }
    return failed;
}
