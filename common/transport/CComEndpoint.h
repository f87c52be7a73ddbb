// A transport endpoint: the process's own receiver (mailbox + receive thread)
// and a sender (queue + send thread). It puts the 44-byte transport header in
// front of every payload and hands received packets and delivery outcomes to
// one callback.
//
// Thread safety: Send and FreeReceived may be called from any thread after
// Create succeeded; Create and Close from one thread at a time.
#pragma once

#include <cstdint>

#include "TransportTypes.h"

namespace zirovu {

class CReceiver;
class CSender;

// Common base of the transport objects.
class CComObject {
public:
    virtual ~CComObject() = default;
    // No effect here; the requester overrides it.
    virtual void Close() {}
    // Reserved slot; no class overrides it.
    virtual void Reserved() {}
};

class CComEndpoint : public CComObject {
public:
    CComEndpoint() = default;
    ~CComEndpoint() override;
    CComEndpoint(const CComEndpoint&) = delete;
    CComEndpoint& operator=(const CComEndpoint&) = delete;

    // Creates the receiver R (mailbox capacity size + 44; size -1 reads
    // "ReceiverSize") and starts both threads. Returns 0, QXER_NAME_TOO_LONG,
    // QXER_NAME_IN_USE, QXER_SYSTEM or QXER_MEMORY.
    int32_t CreateEndpoint(const char* name, int32_t size, int32_t mode, TransportCallback callback,
                           void* context);

    // Stops the receiver, then the sender; queued packets are discarded.
    void CloseEndpoint();

    // Queues data with a transport header for delivery to receiver `to`.
    // Returns 0 when queued, or a negative transport code.
    int32_t Send(uint32_t kind, uint32_t id, const char* to, const void* data, uint32_t length);

    // Releases a received packet (its data pointer); nothing once closed.
    void FreeReceived(uint8_t* data);

    // The endpoint's own receiver name ("" before Create).
    const char* ReceiverName() const;

protected:
    CReceiver* m_receiver = nullptr;
    CSender* m_sender = nullptr;
    TransportCallback m_callback = nullptr;
    void* m_context = nullptr;
};

}  // namespace zirovu
