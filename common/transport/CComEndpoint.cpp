/*
 * Joins a receiver and a sender into one endpoint with a single callback. Send puts a header in
 * front of outgoing data and passes both to the sender, whose outcome returns through
 * CompletionAdapter. Incoming records pass ClaimAdapter, if a claim was given, and then
 * ReceiveAdapter; OfferPacket turns a valid one into a ReceivedPacket. The adapters find callback
 * and context through their self pointer, so these are set before the receiver is created and
 * cleared only after both Stop calls. A packet that was taken stays allocated until FreeReceived.
 */
#include "CComEndpoint.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "CReceiver.h"
#include "CRegistryKey.h"
#include "CSender.h"

namespace zirovu {

namespace {

constexpr int32_t kDefaultReceiverSize = 8192;
// Replaces sizes below 1 and is not a lower limit: a requested size of 100 stays 100.
constexpr int32_t kSmallestReceiverSize = 1024;

int32_t ReceiverSizeFromRegistry() {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kSettingsKey);
    // A stored value of 0x80000000 or more turns negative in the cast and so ends in the default
    // as well.
    int32_t size = static_cast<int32_t>(key.ReadDword("ReceiverSize", kDefaultReceiverSize));
    return size < 1 ? kDefaultReceiverSize : size;
}

// A record is a packet iff it is longer than the header and the header's
// length accounts for the rest.
bool IsValidRecord(const uint8_t* block, uint32_t length) {
    // Must come first: it keeps the memcpy inside the block and the subtraction from wrapping.
    // With the 44-byte header, a record of 50 bytes has to state length 6.
    if (length <= kTransportHeaderSize) return false;
    TransportHeader header;
    std::memcpy(&header, block, sizeof(header));
    return header.length == length - kTransportHeaderSize;
}

}  // namespace

// Out of line, like the destructor: the receiver and the sender are whole
// types only here.
CComEndpoint::CComEndpoint() = default;

CComEndpoint::~CComEndpoint() {
    CloseEndpoint();
}

int32_t CComEndpoint::CreateEndpoint(const char* name, int32_t size, int32_t mode,
                                     TransportCallback callback, void* context,
                                     TransportCallback claim) {
    // An endpoint that is already open is closed first, even if this call then fails on the name.
    CloseEndpoint();
    if (name == nullptr) name = "";
    if (std::strlen(name) > kMaxReceiverNameLength) return QXER_NAME_TOO_LONG;
    // Has to precede the next line, which would turn -1 into 1024.
    if (size == -1) size = ReceiverSizeFromRegistry();
    if (size < 1) size = kSmallestReceiverSize;

    // The sender is started before the receiver exists, so a callback that answers from the
    // receive thread finds it ready.
    m_sender.reset(new (std::nothrow) CSender);
    if (m_sender == nullptr) return QXER_MEMORY;
    if (m_sender->Start(&CComEndpoint::CompletionAdapter, this) != 0) {
        CloseEndpoint();
        return QXER_SYSTEM;
    }
    m_receiver.reset(new (std::nothrow) CReceiver);
    if (m_receiver == nullptr) {
        CloseEndpoint();
        return QXER_MEMORY;
    }
    // Name, callback, claim and context are in place before Create, because the adapters may run
    // as soon as the receiver does. The length check above keeps this copy within m_name.
    std::strcpy(m_name, name);
    m_callback = callback;
    m_claim = claim;
    m_context = context;
    int32_t rc = m_receiver->Create(name, static_cast<uint32_t>(size) + kTransportHeaderSize, mode,
                                    &CComEndpoint::ReceiveAdapter, this,
                                    claim != nullptr ? &CComEndpoint::ClaimAdapter : nullptr);
    if (rc < 0) {
        CloseEndpoint();
        return rc;
    }
    return 0;
}

void CComEndpoint::CloseEndpoint() {
    // The receiver goes first, so a callback still running on its thread can Send meanwhile. The
    // null tests let this run on an endpoint that was never opened or is already closed.
    if (m_receiver != nullptr) {
        m_receiver->Stop();
        m_receiver.reset();
    }
    // Stopped but kept until destruction or the next Create, so that a Send
    // racing with this Close meets a sender that refuses, not a freed one.
    if (m_sender != nullptr) m_sender->Stop();
    m_callback = nullptr;
    m_context = nullptr;
}

int32_t CComEndpoint::Send(uint32_t kind, uint32_t id, const char* to, const void* data,
                           uint32_t length, bool deliverHere) {
    if (to == nullptr || std::strlen(to) > kMaxReceiverNameLength) return QXER_NAME_TOO_LONG;
    if (data == nullptr && length > 0) return QXER_DELIVERY;
    CSender* sender = m_sender.get();
    if (sender == nullptr) return QXER_SYSTEM;
    TransportHeader header{};
    header.kind = kind;
    std::memcpy(header.from, m_name, sizeof(header.from));
    header.id = id;
    header.length = length;
    return sender->Post(to, header, data, length, deliverHere);
}

void CComEndpoint::FreeReceived(uint8_t* data) {
    if (data == nullptr) return;
    ++m_blocksFreed;
    // The pointer handed out lies just past the header inside the malloc block, so step back to
    // the block's start. Only a data pointer from a received packet may come here.
    std::free(data - kTransportHeaderSize);
}

CComEndpoint::ReceivedBlockCounts CComEndpoint::ReceivedBlocks() const {
    return ReceivedBlockCounts{m_blocksTaken.load(), m_blocksFreed.load()};
}

const char* CComEndpoint::ReceiverName() const {
    return m_name;
}

int32_t CComEndpoint::ReceiveAdapter(uint8_t* block, uint32_t length, void* self) {
    auto* endpoint = static_cast<CComEndpoint*>(self);
    TransportCallback callback = endpoint->m_callback;
    if (callback == nullptr) return 0;
    if (!IsValidRecord(block, length)) {
        std::free(block);
        // 1 tells the receiver that the block is no longer its own, which is true after the free.
        // Any other result leaves the block with the receiver, as in the return above.
        return 1;
    }
    return endpoint->OfferPacket(block, length, callback);
}

int32_t CComEndpoint::ClaimAdapter(uint8_t* block, uint32_t length, void* self) {
    auto* endpoint = static_cast<CComEndpoint*>(self);
    // An invalid record is declined: ReceiveAdapter drops it after the lock.
    if (!IsValidRecord(block, length)) return 0;
    // m_claim needs no null test: CreateEndpoint registers this adapter only when a claim was
    // given.
    return endpoint->OfferPacket(block, length, endpoint->m_claim);
}

int32_t CComEndpoint::OfferPacket(uint8_t* block, uint32_t length, TransportCallback callback) {
    TransportHeader header;
    std::memcpy(&header, block, sizeof(header));
    ReceivedPacket packet;
    packet.kind = header.kind;
    packet.id = header.id;
    std::memcpy(packet.from, header.from, sizeof(packet.from));
    packet.from[sizeof(packet.from) - 1] = '\0';
    packet.data = block + kTransportHeaderSize;
    packet.length = length - kTransportHeaderSize;
    // Counted before the call: a taker may release the packet at once.
    ++m_blocksTaken;
    int32_t taken = callback(HANDLER_RECEIVED, &packet, m_context);
    // Undoing the count keeps a packet from being counted twice: one that the claim declines and
    // the callback then takes goes up, down and up again, for a total of 1.
    if (taken != 1) --m_blocksTaken;  // stays with the receiver
    return taken;
}

void CComEndpoint::CompletionAdapter(int32_t status, const char* to, const uint8_t* block,
                                     uint32_t length, void* self) {
    auto* endpoint = static_cast<CComEndpoint*>(self);
    TransportCallback callback = endpoint->m_callback;
    if (callback == nullptr || length < kTransportHeaderSize) return;
    TransportHeader header;
    std::memcpy(&header, block, sizeof(header));
    SendResult result;
    result.status = status;
    result.kind = header.kind;
    result.id = header.id;
    result.to = to;
    // Points into the sender's block. Unlike a received packet it cannot be taken over, as this
    // adapter returns nothing, and it must not go to FreeReceived.
    result.data = block + kTransportHeaderSize;
    result.length = header.length;
    callback(HANDLER_SENT, &result, endpoint->m_context);
}

}  // namespace zirovu
