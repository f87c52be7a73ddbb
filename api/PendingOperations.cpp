// Operations whose first steps (argument checks, the initialised check) are
// in place and whose work is still being built. Each moves to its own file
// when it is complete.
#include "RUVazav.h"
#include "include/zIROVU.h"

namespace zirovu {

int32_t RUVazav::APITOpenChannel(uint32_t, const char* printer, uint32_t) {
    if (printer == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_NOT_AVAILABLE;
}

int32_t RUVazav::APICloseChannel(int32_t) {
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APISend(int32_t, const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APIReceive(int32_t, uint8_t*, int32_t* length, uint32_t) {
    if (length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APIGetStatus(int32_t, uint8_t*, int32_t* length) {
    if (length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APIReceiveCancel(int32_t) {
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APISetOption(int32_t, int32_t, const void* value) {
    if (value == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APIGetOption(int32_t, int32_t, void*, int32_t* length) {
    if (length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APISetTrapPort(int32_t handle, int32_t trapType, const void* settings) {
    if (handle == 0) return QXER_HANDLE;
    if (settings == nullptr || trapType < 101 || trapType > 103) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APIGetTrapPort(int32_t handle, void* buffer, int32_t* length) {
    if (handle == 0) return QXER_HANDLE;
    if (buffer == nullptr || length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::APIGetTrapData(int32_t handle, int32_t trapType, void* buffer, int32_t* length) {
    if (length == nullptr) return QXER_PARAMETER;
    if (handle == 0) return QXER_HANDLE;
    if (buffer == nullptr || trapType < 101 || trapType > 103) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    return QXER_HANDLE;
}

int32_t RUVazav::ReceiveHandler(ReceivedPacket* packet) {
    m_requester.FreeReceived(packet->data);
    return 1;
}

int32_t RUVazav::RequestHandler(RequestResult*) { return 0; }

int32_t RUVazav::ResponseHandler(AnswerPacket* answer) {
    m_requester.FreeReceived(answer->data);
    return 1;
}

int32_t RUVazav::NextChannelHandle() {
    ++m_nLastHandle;
    if (m_nLastHandle <= 0) m_nLastHandle = 1;
    return m_nLastHandle;
}

bool RUVazav::FindChannel(int32_t, CChannelPtr*) { return false; }
void RUVazav::DiscardChannel(CChannelPtr) {}
void RUVazav::ReleaseAllChannels() { m_Channels.clear(); }
size_t RUVazav::ChannelCountForTesting() { return m_Channels.size(); }

int32_t GetQXAPIErrorCode(int32_t coreStatus) { return coreStatus; }

// Channel internals still to come.
void CRefCounted::AddRef() {}
void CRefCounted::Release() {}
CChannelPtr::~CChannelPtr() {}

}  // namespace zirovu
