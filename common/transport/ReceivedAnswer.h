// ReceivedAnswer owns one packet block that the transport handed out (the
// answer of RequestAndReceive) and gives it back with FreeReceived when it
// goes out of scope, on every path. The reader's fields point into the
// block, so the ReceivedAnswer must outlive every use of them.
//
// Thread safety: one owner, one thread.
#pragma once

#include <cstdint>

#include "CComEndpoint.h"

namespace zirovu {

class ReceivedAnswer {
  public:
    explicit ReceivedAnswer(CComEndpoint& endpoint) : m_endpoint(&endpoint) {}
    ~ReceivedAnswer() { Reset(); }
    ReceivedAnswer(const ReceivedAnswer&) = delete;
    ReceivedAnswer& operator=(const ReceivedAnswer&) = delete;

    // The out-parameter for RequestAndReceive; a block held before is freed.
    uint8_t** Receive() {
        Reset();
        return &m_data;
    }
    uint8_t* Get() const { return m_data; }

    // Gives the block back now (for instance before a long wait).
    void Reset() {
        if (m_data != nullptr) m_endpoint->FreeReceived(m_data);
        m_data = nullptr;
    }

  private:
    CComEndpoint* m_endpoint;
    uint8_t* m_data = nullptr;
};

}  // namespace zirovu
