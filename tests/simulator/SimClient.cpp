/*
 * Packets come in through the endpoint's callback, which copies each one into a queue under m_lock
 * and wakes a waiting reader; Next takes them out in arrival order. Send numbers the outgoing
 * packets, and Ask joins one Send to one Next. Since Ask looks only at the front of the queue, a
 * test has to take earlier packets before it asks. The Bytes methods append to one buffer and
 * return the object, so an expected packet is written as a chain.
 */
#include "SimClient.h"

#include <chrono>

#include "SvcCheck.h"
#include "TransportTypes.h"

namespace zirovu::test {

namespace {
constexpr int32_t kCapacity = 65536;
}

SimClient::SimClient(const char* name) : m_name(name) {
    // The members are all built before this body runs, so the callback finds its lock and queue
    // ready even if a packet arrives at once.
    m_created = m_endpoint.CreateEndpoint(name, kCapacity, NAME_SHARED, &SimClient::Callback, this);
}

SimClient::~SimClient() {
    // Closed here because m_endpoint is declared before the lock and the queue, and would by
    // itself be destroyed only after them.
    m_endpoint.CloseEndpoint();
}

int32_t SimClient::Callback(int32_t kind, void* record, void* context) {
    auto* self = static_cast<SimClient*>(context);
    if (kind == HANDLER_SENT) {
        if (static_cast<SendResult*>(record)->status != DELIVERY_OK) {
            std::lock_guard<std::mutex> lock(self->m_lock);
            ++self->m_deliveryFailures;
        }
        return 0;
    }
    if (kind != HANDLER_RECEIVED) return 0;
    auto* p = static_cast<ReceivedPacket*>(record);
    SimPacket packet;
    packet.kind = p->kind;
    packet.id = p->id;
    packet.from = p->from;
    packet.bytes.assign(p->data, p->data + p->length);
    // The bytes were copied above; p->data must not be read once it is given back.
    self->m_endpoint.FreeReceived(p->data);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_packets.push_back(std::move(packet));
    }
    self->m_arrived.notify_all();
    return 1;
}

uint32_t SimClient::Send(const std::string& to, const std::vector<uint8_t>& bytes, uint32_t kind) {
    // Ids start at 1, which leaves 0 free to mean that nothing was queued.
    uint32_t id = ++m_nextId;
    if (m_endpoint.Send(kind, id, to.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())) !=
        0)
        return 0;
    return id;
}

bool SimClient::Next(SimPacket* packet, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return !m_packets.empty(); }))
        return false;
    *packet = std::move(m_packets.front());
    m_packets.pop_front();
    return true;
}

std::vector<uint8_t> SimClient::Ask(const std::string& to, const std::vector<uint8_t>& request) {
    uint32_t id = Send(to, request);
    SimPacket answer;
    // A packet that does not match has still been taken from the queue and is lost to later calls.
    if (id == 0 || !Next(&answer) || answer.kind != PACKET_ANSWER || answer.id != id) return {};
    return answer.bytes;
}

bool SimClient::NothingWaiting() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets.empty();
}

int SimClient::DeliveryFailures() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deliveryFailures;
}

Bytes& Bytes::U32(uint32_t v) {
    // Low byte first: 0xF0010004 becomes 04 00 01 F0.
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Bytes& Bytes::U16(uint16_t v) {
    m_bytes.push_back(static_cast<uint8_t>(v));
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Bytes& Bytes::Name16(const std::string& name) {
    Raw(name);
    // The name may have at most 15 characters, so that a zero follows it; "USB001" gets ten.
    return Zeros(16 - name.size());
}

Bytes& Bytes::Text(const std::string& text) {
    Raw(text);
    m_bytes.push_back(0);
    return *this;
}

Bytes& Bytes::Raw(const std::string& text) {
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
}

Bytes& Bytes::Raw(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes& Bytes::Zeros(size_t n) {
    m_bytes.insert(m_bytes.end(), n, 0);
    return *this;
}

std::vector<uint8_t> ToBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace zirovu::test
