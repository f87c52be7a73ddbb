// ReceivedBlock owns one packet block that the transport handed out (the
// answer of RequestAndReceive, a packet given to a receive or response
// handler, a packet a channel's queue handed over) and gives it back with
// FreeReceived when it goes out of scope, on every path. Fields read from the
// block point into it, so the owner must outlive every use of them. Move-only;
// Take hands the block on (to a queue that releases it later).
//
// ReceivedAnswer is the same owner under the name its first users know.
//
// Thread safety: one owner, one thread.
#pragma once

#include <cstdint>

#include "CComEndpoint.h"

namespace zirovu {

class ReceivedBlock {
  public:
    // Owns block (null: nothing yet), which came from endpoint.
    explicit ReceivedBlock(CComEndpoint& endpoint, uint8_t* block = nullptr)
        : m_endpoint(&endpoint), m_data(block) {}
    ~ReceivedBlock() { Reset(); }
    ReceivedBlock(const ReceivedBlock&) = delete;
    ReceivedBlock& operator=(const ReceivedBlock&) = delete;
    ReceivedBlock(ReceivedBlock&& other) noexcept
        : m_endpoint(other.m_endpoint), m_data(other.Take()) {}
    ReceivedBlock& operator=(ReceivedBlock&& other) noexcept {
        if (this != &other) {
            Reset();
            m_endpoint = other.m_endpoint;
            m_data = other.Take();
        }
        return *this;
    }

    // The out-parameter for RequestAndReceive; a block held before is freed.
    uint8_t** Receive() {
        Reset();
        return &m_data;
    }
    uint8_t* Get() const { return m_data; }

    // Gives up ownership without freeing.
    uint8_t* Take() {
        uint8_t* data = m_data;
        m_data = nullptr;
        return data;
    }

    // Gives the block back now (for instance before a long wait).
    void Reset() {
        if (m_data != nullptr) m_endpoint->FreeReceived(m_data);
        m_data = nullptr;
    }

  private:
    CComEndpoint* m_endpoint;
    uint8_t* m_data = nullptr;
};

using ReceivedAnswer = ReceivedBlock;

}  // namespace zirovu
