// A transport endpoint: the process's own receiver (mailbox + receive thread)
// and a sender (queue + send thread). It puts the 44-byte transport header in
// front of every payload and hands received packets and delivery outcomes to
// one callback.
//
// Received records are checked before they reach the callback: a record is
// valid only when it is longer than the header and the header's length plus
// 44 equals its size; anything else is freed and dropped. The from field is
// always handed on NUL-terminated.
//
// Thread safety: Send and FreeReceived may be called from any thread after
// Create succeeded; CreateEndpoint and CloseEndpoint from one thread at a
// time, never from the endpoint's own threads nor from the callback. A Send
// that races with CloseEndpoint fails with a negative code and queues
// nothing. The callback runs without any transport lock held: on the receive
// thread (kind 0) and on the send thread (kind 1), or, for a packet sent with
// deliverHere that could be delivered at once, on the thread that called
// Send (kind 1, before Send returns). A claim, when given, is offered each
// valid received packet first (kind 0), on the receive thread while the own
// mailbox's lock is still held (see CReceiver); it must return at once, and
// what it declines goes to the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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
    CComEndpoint();
    ~CComEndpoint() override;
    CComEndpoint(const CComEndpoint&) = delete;
    CComEndpoint& operator=(const CComEndpoint&) = delete;

    // Creates the receiver R (mailbox capacity size + 44; size -1 reads
    // "ReceiverSize") and starts both threads. claim may be null; it gets the
    // same context. Returns 0, QXER_NAME_TOO_LONG, QXER_NAME_IN_USE,
    // QXER_SYSTEM or QXER_MEMORY.
    int32_t CreateEndpoint(const char* name, int32_t size, int32_t mode, TransportCallback callback,
                           void* context, TransportCallback claim = nullptr);

    // Stops the receiver, then the sender; queued packets are discarded.
    // Returns promptly also while the receive thread still waits for a
    // segment that the core service has not created yet: that wait is on the
    // receiver's stop event (see CReceiver).
    void CloseEndpoint();

    // Queues data with a transport header for delivery to receiver `to`.
    // Returns 0 when queued; QXER_NAME_TOO_LONG; QXER_MEMORY; QXER_SYSTEM
    // when the endpoint is not open. The outcome follows as HANDLER_SENT.
    // deliverHere: when nothing is queued before it and the target's mutex
    // is free, the calling thread writes the packet itself and the outcome
    // comes before Send returns (see CSender); otherwise as without it.
    int32_t Send(uint32_t kind, uint32_t id, const char* to, const void* data, uint32_t length,
                 bool deliverHere = false);

    // Releases a received packet (its data pointer); null is ignored. Each
    // packet is a heap block of its own, so this works before and after
    // CloseEndpoint alike.
    void FreeReceived(uint8_t* data);

    // The endpoint's own receiver name ("" before Create).
    const char* ReceiverName() const;

    // Received packets the callback took over (kind 0, result 1) and calls of
    // FreeReceived, counted since construction: when every packet that was
    // handed out has been released exactly once, the two are equal (leak and
    // double-release checks of the tests).
    struct ReceivedBlockCounts {
        uint32_t taken;
        uint32_t freed;
    };
    ReceivedBlockCounts ReceivedBlocks() const;

  protected:
    std::unique_ptr<CReceiver> m_receiver;
    std::unique_ptr<CSender> m_sender;  // kept (stopped) after CloseEndpoint, see Send
    TransportCallback m_callback = nullptr;
    TransportCallback m_claim = nullptr;
    void* m_context = nullptr;

  private:
    static int32_t ReceiveAdapter(uint8_t* block, uint32_t length, void* self);
    static int32_t ClaimAdapter(uint8_t* block, uint32_t length, void* self);
    // Hands a valid record to callback as a packet (kind 0), counted as taken
    // when the callee takes it. Returns the callee's result.
    int32_t OfferPacket(uint8_t* block, uint32_t length, TransportCallback callback);
    static void CompletionAdapter(int32_t status, const char* to, const uint8_t* block,
                                  uint32_t length, void* self);

    char m_name[kReceiverNameField] = {};
    std::atomic<uint32_t> m_blocksTaken{0};
    std::atomic<uint32_t> m_blocksFreed{0};
};

}  // namespace zirovu
