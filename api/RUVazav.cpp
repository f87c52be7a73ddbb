#include "RUVazav.h"

#include <new>

#include "KernelObjects.h"
#include "Trace.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

// Published once, after construction and Create, and never reset: the
// object lives until the process ends.
RUVazav* volatile g_instance = nullptr;

// The object and the threads Create starts live until the process ends and
// run this module's code: from now on the module must stay loaded, whatever
// FreeLibrary calls the application makes. Nothing is torn down on unload,
// so nothing else would stop those threads from running unmapped code.
void PinModule() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
            reinterpret_cast<LPCSTR>(&PinModule), &self)) {
        QXTRACE("in RUVazav::GetApiInstance module pin failed=%lu",
                static_cast<unsigned long>(::GetLastError()));
    }
}

constexpr uint32_t kDeviceIdLifetimeMs = 1000;
constexpr uint32_t kChannelListLifetimeMs = 60000;

}  // namespace

RUVazav::RUVazav() {
    m_DeviceIdBuffer.SetLifetime(kDeviceIdLifetimeMs);
    m_ChannelListBuffer.SetLifetime(kChannelListLifetimeMs);
    QXTRACE("in RUVazav(%s)", GetClientName());
}

RUVazav::~RUVazav() {
    // The requester's threads must stop before the table they deliver to goes.
    CClientDll::Close();
}

RUVazav* RUVazav::GetApiInstance() {
    RUVazav* instance = g_instance;
    if (instance != nullptr) return instance;

    // No namespace prefix: first uses in the processes of one session are
    // serialised too, though each process builds its own object.
    CKernelMutex creation;
    if (creation.Create(nullptr, false, "BasicApi") == OBJECT_FAILED) return nullptr;
    MutexGuard held = creation.Acquire(INFINITE);
    // A wait that failed serialises nothing, and building the object now
    // could make a second one: the caller gets no object and fails cleanly.
    if (!held.IsHeld()) return g_instance;
    if (g_instance == nullptr) {
        auto* api = new (std::nothrow) RUVazav();
        if (api != nullptr) {
            PinModule();
            api->Create();  // a failure is traced; the object is published all the same
            MemoryBarrier();
            g_instance = api;
        }
    }
    return g_instance;
}

void RUVazav::Close() {
    ReleaseAPIResources();
    CClientDll::Close();
}

int32_t RUVazav::HandleMessage(int32_t kind, void* record) {
    switch (kind) {
        case HANDLER_RECEIVED:
            return ReceiveHandler(static_cast<ReceivedPacket*>(record));
        case HANDLER_REQUEST:
            return RequestHandler(static_cast<RequestResult*>(record));
        case HANDLER_ANSWER:
            return ResponseHandler(static_cast<AnswerPacket*>(record));
        default:
            return 0;
    }
}

void RUVazav::ReleaseAPIResources() {
    QXTRACE("in RUVazav::ReleaseAPIResources");
    ReleaseAllChannels();
    m_DeviceIdBuffer.Clear();
    m_ChannelListBuffer.Clear();
}

}  // namespace zirovu
