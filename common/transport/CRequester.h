// CRequester turns the one-way packets of the transport endpoint into
// requests and answers: it numbers requests, keeps them pending until their
// answer, delivery failure or time-out, wakes the caller that waits, and
// hands everything else (notifications, outcomes and answers of requests
// nobody waits for) to one handler.
//
// Thread safety: every public method may be called from any thread once
// Create has returned 0. The handler is called on the transport's receive
// and send threads and on the watchdog thread, never with the requester's
// lock held.
#pragma once

#include <cstdint>

#include "CComEndpoint.h"
#include "TransportTypes.h"

namespace zirovu {

class CRequester : public CComEndpoint {
public:
    CRequester();
    ~CRequester() override;

    // Creates the endpoint and starts the watchdog. name null: "Requester%08X"
    // from the process id + 1, the next number while the name is taken.
    // size -1: "ReceiverSize" from the registry. Returns 0 or a transport code.
    int32_t Create(const char* name, int32_t size, int32_t mode, TransportCallback handler,
                   void* handlerContext);

    // Abandons all pending requests, stops the watchdog, closes the endpoint.
    void Close() override;

    // Sends a request nobody waits for; its outcome comes as HANDLER_REQUEST,
    // its answer as HANDLER_ANSWER, both with userId. Returns 0 (and the id in
    // *outId when given) or a negative transport code.
    int32_t Request(const char* to, const void* data, uint32_t length, uint32_t timeoutMs,
                    uint32_t userId, uint32_t* outId = nullptr);

    // Sends a request and waits for its answer. Returns the answer's length
    // (>= 0) with *answer pointing at its data, which the caller frees with
    // FreeReceived; or a negative transport code.
    int32_t RequestAndReceive(const char* to, const void* data, uint32_t length, uint8_t** answer,
                              uint32_t timeoutMs);

    // Every pending request is abandoned: waiters get QXER_REQUEST_ABORTED.
    void DelAllReq();

    // Tests and benchmarks: run one watchdog sweep now.
    void SweepForTesting();

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace zirovu
