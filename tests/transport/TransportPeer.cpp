// transport_peer.exe: the other process of the transport tests.
//
//   transport_peer <mode> <receiver> <ready event> <parent pid> [capacity]
//
// Modes:
//   echo      an endpoint named <receiver> (capacity bytes, default 8192) that
//             sends every packet back to its sender with the same kind and id,
//             except requests (kind 2), which come back as answers (kind 3)
//   hold      opens the mailbox of <receiver>, takes its mutex and keeps it
//   scribble  like hold, and also breaks the queue's chain as a writer that
//             dies in the middle of an append would
//
// The peer sets <ready event> once it is in place and runs until its parent
// ends (or it is killed).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CComEndpoint.h"
#include "CMailbox.h"
#include "SvcCheck.h"

using namespace zirovu;

namespace {

CComEndpoint g_endpoint;

int32_t Echo(int32_t kind, void* record, void*) {
    if (kind != HANDLER_RECEIVED) return 0;
    auto* packet = static_cast<ReceivedPacket*>(record);
    uint32_t answerKind = packet->kind == 2 ? 3 : packet->kind;
    g_endpoint.Send(answerKind, packet->id, packet->from, packet->data, packet->length);
    g_endpoint.FreeReceived(packet->data);
    return 1;
}

void SetReady(const char* eventName) {
    HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (ready != nullptr) {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
}

void WaitForParent(DWORD parentPid) {
    HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, parentPid);
    if (parent == nullptr) return;
    ::WaitForSingleObject(parent, INFINITE);
    ::CloseHandle(parent);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: transport_peer <mode> <receiver> <ready event> <pid> [cap]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const char* receiver = argv[2];
    const DWORD parentPid = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));

    if (mode == "echo") {
        int32_t capacity = argc > 5 ? std::atoi(argv[5]) : 8192;
        int32_t rc = g_endpoint.CreateEndpoint(receiver, capacity, NAME_SHARED, &Echo, nullptr);
        if (rc != 0) {
            std::fprintf(stderr, "transport_peer: endpoint %s failed: %d\n", receiver, rc);
            return 3;
        }
        SetReady(argv[3]);
        WaitForParent(parentPid);
        g_endpoint.CloseEndpoint();
        return 0;
    }

    if (mode == "hold" || mode == "scribble") {
        CMailbox mailbox;
        if (mailbox.Open(MakeReceiverName(receiver).c_str(), NAME_SHARED) != MAILBOX_OK) return 3;
        MutexGuard lock = mailbox.Lock();
        if (!lock.IsHeld()) return 4;
        if (mode == "scribble") {
            // As if killed between linking the tail to a new record and
            // writing that record: the tail's next points at garbage.
            uint8_t* view = mailbox.View();
            uint32_t tail;
            std::memcpy(&tail, view + 8, 4);
            if (tail == 0) return 5;
            uint32_t garbage = 0xFFFFFF00u;
            std::memcpy(view + tail + 4, &garbage, 4);
        }
        SetReady(argv[3]);
        // Dies holding the mutex: the test kills it, or it ends with its
        // parent without releasing.
        WaitForParent(parentPid);
        ::ExitProcess(0);
    }
    std::fprintf(stderr, "transport_peer: unknown mode %s\n", mode.c_str());
    return 2;
}
