// APIReceive and APIReceiveCancel: handing the application the data that the
// printer sent on a channel, and waking a receive that waits for it.
//
// Receiving never asks the core service anything: the receive handler has
// queued the data on the channel. The table lock is held only to find the
// channel; the wait runs on the call's own channel reference.

#include "RUVazav.h"
#include "ReceivedAnswer.h"
#include "SizeProtocol.h"
#include "include/zIROVU.h"

namespace zirovu {

int32_t RUVazav::APIReceive(int32_t handle, uint8_t* buffer, int32_t* length, uint32_t timeoutMs) {
    if (length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;
    if ((channel->m_nMode & QXCHANNEL_MODE_RECEIVE) == 0) return QXER_NOT_AVAILABLE;
    // A receive window is told of every item, so a receive only looks.
    const bool windowMode = channel->m_hReceiveWnd != nullptr;
    if (windowMode) timeoutMs = 0;
    tableLock.Unlock();

    // The look at the front item, its copy and its removal are one step
    // under the channel's lock, so that each item goes to exactly one
    // receiver and its packet is released exactly once.
    int32_t result = 0;
    const Consume waited = channel->ConsumeFront(timeoutMs, [&](const ReceiveItem& item) {
        const int32_t n = item.nLength;
        if (n >= 0) {
            const int32_t copied = CopyOut(item.pData, n, buffer, length);
            if (copied != 0) {
                result = copied;
                return false;  // stays first in the queue
            }
        }
        // The item leaves the queue: its packet goes with this owner.
        ReceivedBlock taken(m_requester, item.pPacket);
        // A negative length: the core service reported a failure instead of data.
        result = n < 0 ? QXER_NOT_AVAILABLE : n;
        return true;
    });
    if (waited == Consume::Cancelled) return QXER_NO_DATA;
    if (waited == Consume::NoItem) return windowMode ? QXER_NO_DATA : QXER_TIMEOUT;
    return result;
}

int32_t RUVazav::APIReceiveCancel(int32_t handle) {
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;
    // Reaches only the receives that wait now; nothing is left for later.
    channel->CancelReceive();
    return 0;
}

}  // namespace zirovu
