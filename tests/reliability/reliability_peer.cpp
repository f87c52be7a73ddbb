// reliability_peer.exe: a process that takes a mailbox's mutex and dies in it.
//
//   reliability_peer <mode> <receiver> <ready event> <parent pid>
//
// Modes:
//   hold            takes the mutex of <receiver>'s mailbox and keeps it
//   hold-wake       the same, and sets the mailbox event, so that the owner's
//                   reader is already waiting for the mutex when the peer dies
//   halfwrite-wake  like hold-wake, and leaves a record half appended to an
//                   empty queue (head set, tail not yet), as a writer killed
//                   in the middle of its append would
//
// The peer sets <ready event> once it holds the mutex and then waits for its
// parent to end; the test kills it, so that the mutex is abandoned.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CMailbox.h"
#include "SvcCheck.h"

using namespace zirovu;

namespace {

void Store(uint8_t* view, uint32_t offset, uint32_t value) {
    std::memcpy(view + offset, &value, 4);
}

uint32_t Load(const uint8_t* view, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, view + offset, 4);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: reliability_peer <mode> <receiver> <ready event> <pid>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const DWORD parentPid = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    if (mode != "hold" && mode != "hold-wake" && mode != "halfwrite-wake") {
        std::fprintf(stderr, "reliability_peer: unknown mode %s\n", mode.c_str());
        return 2;
    }

    CMailbox mailbox;
    if (mailbox.Open(MakeReceiverName(argv[2]).c_str(), NAME_SHARED) != MAILBOX_OK) return 3;
    MutexGuard lock = mailbox.Lock();
    if (!lock.IsHeld()) return 4;
    if (mode == "halfwrite-wake") {
        uint8_t* view = mailbox.View();
        if (Load(view, 4) != 0 || Load(view, 8) != 0) return 5;  // the queue must be empty
        Store(view, 12, 16);                                     // length
        Store(view, 16, 0);                                      // next
        std::memset(view + 20, 0xA5, 16);
        Store(view, 4, 12);  // head set; the tail would have come next
    }
    if (mode != "hold") ::SetEvent(mailbox.EventHandle());

    HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (ready != nullptr) {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
    HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, parentPid);
    if (parent != nullptr) {
        ::WaitForSingleObject(parent, INFINITE);
        ::CloseHandle(parent);
    }
    // Never released: the process ends holding the mutex.
    ::TerminateProcess(::GetCurrentProcess(), 0);
    return 0;
}
