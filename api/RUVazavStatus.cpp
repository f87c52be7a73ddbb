// APIGetStatus: the status of a printer channel, asked for synchronously, or
// asynchronously when the channel has a status window (the answer is then
// saved on the channel by the response handler and announced with
// QXM_STATUS).
//
// A status that did not fit into the caller's buffer stays saved on the
// channel for the next call. The table lock is held from the lookup until the
// request is built, and during the whole delivery of a saved status: every
// writer of a saved status (the handlers, the re-save below) holds it too, so
// the saved bytes cannot be replaced while they are copied. It is never held
// while the call waits for the core service.
#include <cstring>

#include "ApiExchange.h"
#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "RUVazav.h"
#include "SizeProtocol.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

constexpr ExchangeTexts kStatusTexts = {"APITGetStatus", "APITGetStatus",
                                        ExchangeWording::ReqRecvError, "APIGetStatus"};

}  // namespace

int32_t RUVazav::DeliverSavedStatus(CChannel& channel, uint8_t* buffer, int32_t* length) {
    // Non-zero until read: a status another thread took in the meantime
    // counts like a failure the core service reported.
    int32_t savedLength = -1;
    const uint8_t* saved = channel.GetSavedStatus(&savedLength);
    if (saved == nullptr) {
        channel.ClearStatus();
        // 0: the asynchronous request failed, or its answer carried nothing.
        return savedLength != 0 ? QXER_NOT_AVAILABLE : QXER_COMMUNICATION;
    }
    const int32_t copied = CopyOut(saved, savedLength, buffer, length);
    if (copied != 0) return copied;  // stays saved
    channel.ClearStatus();
    return savedLength;
}

int32_t RUVazav::APIGetStatus(int32_t handle, uint8_t* buffer, int32_t* length) {
    if (length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;
    if ((channel->m_nMode & QXCHANNEL_MODE_STATUS) == 0) return QXER_NOT_AVAILABLE;

    if (channel->IsStatusValid()) {
        QXTRACE("in RUVAzav::GetStatus use saved status...");
        return DeliverSavedStatus(*channel, buffer, length);
    }

    ApiExchange exchange(m_requester, kStatusTexts);
    CPacketWriter request;
    if (!request.BuildGetStatus(channel->m_strPrinter.c_str(), channel->m_nChan)) {
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    char receiver[sizeof(channel->m_szReceiver)];
    std::memcpy(receiver, channel->m_szReceiver, sizeof(receiver));
    receiver[sizeof(receiver) - 1] = '\0';
    const bool asynchronous = channel->m_hStatusWnd != nullptr;
    tableLock.Unlock();

    if (asynchronous) {
        // The answer (or the request's failure) is saved on the channel by
        // the handlers, found again through the handle carried as userId.
        int32_t sent =
            m_requester.Request(receiver, request.Buffer(), static_cast<uint32_t>(request.Length()),
                                RequestTimeoutLong(), static_cast<uint32_t>(handle));
        if (sent < 0) {
            QXTRACE("in APITGetStatus Request error=%d", sent);
            return QXER_COMMUNICATION;
        }
        return 0;
    }

    int32_t n = 0;
    const uint8_t* status = nullptr;
    if (!exchange.Run(receiver, request, RequestTimeoutLong(),
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeStatusAnswer(answer, size, &n, &status);
                      }))
        return QXER_COMMUNICATION;
    if (n < 0) {
        return QXER_NOT_AVAILABLE;
    }

    // A buffer is needed for every status, an empty one too.
    const int32_t copied = CopyOut(status, n, buffer, length);
    if (copied != 0) {
        // Kept for the next call within the saved status's lifetime; a
        // channel closed meanwhile gets nothing. An empty status is never
        // kept: a kept empty status reads as a failed request.
        if (n > 0) {
            CScopedLock saveLock(m_csChannels);
            CChannelPtr open;
            if (FindChannel(handle, &open)) open->SaveStatus(status, n);
        }
        return copied;
    }
    return n;
}

}  // namespace zirovu
