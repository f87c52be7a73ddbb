// The incoming-message handlers of the API object: received data and trap
// notifications (ReceiveHandler), the outcome of a status request nobody
// waits for (RequestHandler) and its answer (ResponseHandler).
//
// They run on the requester's threads, concurrently with application threads,
// and never wait for the core service. A packet handed to ReceiveHandler or
// ResponseHandler is theirs: its owner releases it before they return, or,
// for received data, hands it to the channel's queue, whose consumer
// releases it.
#include <utility>

#include "CPacketReader.h"
#include "RUVazav.h"
#include "ReceivedAnswer.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

// A status request carries its channel's handle as userId; 0 means none.
bool IsChannelUserId(uint32_t userId) {
    return static_cast<int32_t>(userId) > 0;
}

}  // namespace

int32_t RUVazav::ReceiveHandler(ReceivedPacket* packet) {
    QXTRACE_HANDLER("in RUVazav::ReceiveHandler from=%s type=%d id=%d len=%d", packet->from,
                    static_cast<int>(packet->kind), static_cast<int>(packet->id),
                    static_cast<int>(packet->length));
    ReceivedBlock block(m_requester, packet->data);
    if (packet->kind == PACKET_REQUEST) {
        QXTRACE("in RUVazav::ReceiveHandler Warning! request packet is ignored");
        QXDUMP(packet->data, packet->length);
        return 1;
    }

    CPacketReader reader;
    if (!reader.Parse(packet->kind, packet->data, static_cast<int32_t>(packet->length))) {
        QXTRACE("in RUVazav::ReceiveHandler decode error");
        QXDUMP(packet->data, packet->length);
        return 1;
    }

    switch (reader.Type()) {
        case MSG_RECEIVE_DATA:
            QueueReceivedData(reader, std::move(block));
            return 1;
        case MSG_TRAP_DATA:
            StoreTrapNotification(reader, *packet);
            return 1;
        default:
            QXTRACE("in RUVazav not handled type(%08X) received",
                    static_cast<unsigned>(reader.Type()));
            return 1;
    }
}

void RUVazav::QueueReceivedData(const CPacketReader& reader, ReceivedBlock block) {
    const int32_t n = reader.GetInt(FIELD_INT_DATA_LENGTH);
    QXTRACE("in ZIrovu::ReceiveHandler QXReceive result=%08X", static_cast<unsigned>(n));
    const int32_t handle = reader.GetInt(FIELD_INT_CHANNEL_HANDLE);
    // Only present for n > 0; the reader guarantees n bytes inside the block.
    const uint8_t* data = reader.GetBlob(FIELD_BLOB_RECEIVE_DATA);

    // Held until the item is queued: a channel being closed either gets the
    // item before its queue is emptied or is not found at all.
    CScopedLock lock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return;  // the data is lost with the channel
    // The queue item points into the packet; the consumer releases it.
    channel->PushReceiveData(data, n, block.Take());
}

void RUVazav::StoreTrapNotification(const CPacketReader& reader, const ReceivedPacket& packet) {
    const int32_t handle = reader.GetInt(FIELD_INT_TRAP_CHANNEL_HANDLE);
    const uint32_t trapType = static_cast<uint32_t>(reader.GetInt(FIELD_INT_TRAP_TYPE));
    int32_t n = reader.GetInt(FIELD_INT_TRAP_DATA_LENGTH);
    // Present only for n > 0, and then with exactly n bytes inside the block;
    // without it nothing is copied, whatever n says.
    const uint8_t* data = reader.GetBlob(FIELD_BLOB_TRAP_DATA, 0, &n);

    CChannelPtr channel;
    bool found = FindChannel(handle, &channel);  // takes and leaves m_csChannels
    if (!found) {
        QXTRACE("No channel found with the received channel id - %d", handle);
        QXDUMP(packet.data, packet.length);
        return;
    }
    // The own reference keeps the channel alive without the table lock.
    channel->AddTrapNotification(trapType, data, data != nullptr ? n : 0);
    int32_t error = 0;
    HWND window = channel->GetTrapWindow(trapType, &error);
    if (error == 0 && window != nullptr) {
        ::PostMessageA(window, QXM_TRAP, static_cast<WPARAM>(trapType),
                       static_cast<LPARAM>(handle));
    }
}

int32_t RUVazav::RequestHandler(RequestResult* result) {
    QXTRACE_HANDLER("in RUVazav::RequestHandler result=%d, id=%ld, userId=%ld",
                    static_cast<int>(result->result), static_cast<long>(result->id),
                    static_cast<long>(result->userId));
    // Delivered (0) needs nothing: the answer follows to ResponseHandler.
    if (!IsChannelUserId(result->userId) || result->result == REQUEST_DELIVERED) return 0;

    QXTRACE("in RUVazav::RequestHandler StatusRequest(Channel=%ld) failed",
            static_cast<long>(result->userId));
    CScopedLock lock(m_csChannels);
    CChannelPtr channel;
    if (FindChannel(static_cast<int32_t>(result->userId), &channel)) {
        // An empty status tells the status window that no status will come.
        channel->SaveStatus(nullptr, 0);
    } else {
        QXTRACE("in RUVazav::RequestHandler Warning! not found channel");
    }
    return 0;
}

int32_t RUVazav::ResponseHandler(AnswerPacket* answer) {
    QXTRACE_HANDLER("in RUVazav::ResponseHandler from=%s userId=%d id=%d len=%d", answer->from,
                    static_cast<int>(answer->userId), static_cast<int>(answer->id),
                    static_cast<int>(answer->length));
    ReceivedBlock block(m_requester, answer->data);
    CPacketReader reader;
    int32_t n = 0;
    const uint8_t* status = nullptr;
    if (reader.DecodeStatusAnswer(answer->data, static_cast<int32_t>(answer->length), &n,
                                  &status)) {
        CScopedLock lock(m_csChannels);
        CChannelPtr channel;
        if (FindChannel(static_cast<int32_t>(answer->userId), &channel)) {
            channel->SaveStatus(status, n);
        }
    } else {
        QXTRACE("in RUVazav not handled response received");
        QXDUMP(answer->data, answer->length);
    }
    return 1;
}

}  // namespace zirovu
