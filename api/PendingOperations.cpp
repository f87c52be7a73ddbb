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

int32_t RUVazav::NextChannelHandle() {
    ++m_nLastHandle;
    if (m_nLastHandle <= 0) m_nLastHandle = 1;
    return m_nLastHandle;
}

bool RUVazav::FindChannel(int32_t, CChannelPtr*) { return false; }
void RUVazav::DiscardChannel(CChannelPtr) {}
void RUVazav::ReleaseAllChannels() { m_Channels.clear(); }
size_t RUVazav::ChannelCountForTesting() { return m_Channels.size(); }


// Channel internals still to come.
void CRefCounted::AddRef() {}
void CRefCounted::Release() {}
CChannelPtr::~CChannelPtr() {}

}  // namespace zirovu
