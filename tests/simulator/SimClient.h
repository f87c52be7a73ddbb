// A bare transport endpoint that plays the library's side against the
// simulator: it sends the packets a test builds and keeps every packet that
// comes back, so that the test can compare bytes exactly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CComEndpoint.h"
#include "PacketTypes.h"

namespace zirovu::test {

struct SimPacket {
    uint32_t kind = 0;
    uint32_t id = 0;
    std::string from;
    std::vector<uint8_t> bytes;
};

class SimClient {
  public:
    static constexpr const char* kName = "SimTestClient";
    explicit SimClient(const char* name = kName);
    ~SimClient();

    // The result of creating the endpoint (0 when it exists).
    int32_t CreateResult() const { return m_created; }
    const std::string& Name() const { return m_name; }

    // Sends one packet with the next id (returned). 0 when it was not queued.
    uint32_t Send(const std::string& to, const std::vector<uint8_t>& bytes,
                  uint32_t kind = PACKET_REQUEST);
    // Takes the oldest packet that arrived, waiting up to timeoutMs.
    bool Next(SimPacket* packet, uint32_t timeoutMs = 5000);
    // Sends a request and returns the answer's bytes; the packet that comes
    // back first must be the answer of that id (empty otherwise).
    std::vector<uint8_t> Ask(const std::string& to, const std::vector<uint8_t>& request);
    // Returns true iff nothing has arrived that was not taken yet.
    bool NothingWaiting();
    int DeliveryFailures();

  private:
    static int32_t Callback(int32_t kind, void* record, void* context);

    std::string m_name;
    CComEndpoint m_endpoint;
    int32_t m_created = -1;
    uint32_t m_nextId = 0;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<SimPacket> m_packets;
    int m_deliveryFailures = 0;
};

// Little-endian packet bytes spelled out by hand for the expected answers.
class Bytes {
  public:
    Bytes& U32(uint32_t v);
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Bytes& U16(uint16_t v);
    // A 16-byte name field: the name, its NUL and zeros.
    Bytes& Name16(const std::string& name);
    // Text with its NUL.
    Bytes& Text(const std::string& text);
    // Raw characters or bytes, no NUL.
    Bytes& Raw(const std::string& text);
    Bytes& Raw(const std::vector<uint8_t>& bytes);
    Bytes& Zeros(size_t n);
    operator std::vector<uint8_t>() const { return m_bytes; }
    const std::vector<uint8_t>& Get() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
};

std::vector<uint8_t> ToBytes(const std::string& text);

}  // namespace zirovu::test
