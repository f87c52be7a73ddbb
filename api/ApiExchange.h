// ApiExchange: one request of an API operation to the core service and its
// answer, with the steps every operation shares: the exchange through the
// requester, the decoding of the answer, the trace line of each failure
// and the release of the answer's block (when the ApiExchange goes).
//
// The trace lines are the operation's own: each names the operation (as a
// %s argument) in a wording the operation chooses.
//
//   ApiExchange exchange(m_requester, kTexts);
//   if (!exchange.Run(receiver, request, timeout, [&](CPacketReader& reader,
//           const uint8_t* answer, int32_t length) {
//           return reader.DecodeXxxAnswer(answer, length, &field);
//       }))
//       return QXER_COMMUNICATION;
//
// Thread safety: one object per call, on the caller's stack.
#pragma once

#include <cstdint>

#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "CRequester.h"
#include "ReceivedAnswer.h"

namespace zirovu {

// How the line of a failed exchange reads (its number is the transport's).
enum class ExchangeWording {
    ReqRecvError,            // "in <name> Req&Recv error=<n>"
    RequestAndReceiveError,  // "in <name> RequestAndReceive error=<n>"
    ReqRecvReturn,           // "in <name> req&recv return=<n>"
};

// The names an operation's failure lines carry.
struct ExchangeTexts {
    const char* encode;  // "in <encode> encode error"
    const char* exchange;
    ExchangeWording wording;
    const char* decode;  // "in <decode> decode error", then a dump of the answer
};

class ApiExchange {
  public:
    ApiExchange(CRequester& requester, const ExchangeTexts& texts)
        : m_requester(requester), m_texts(texts), m_answer(requester) {}
    ApiExchange(const ApiExchange&) = delete;
    ApiExchange& operator=(const ApiExchange&) = delete;

    // Traces that the request could not be built.
    void EncodeFailed() const;

    // Sends request to receiver and waits up to timeoutMs for the answer,
    // then decodes it with decode(reader, answer, length). Returns true iff
    // an answer came and decode returned true; each failure is traced.
    // What decode read stays valid while this object lives.
    template <typename Decode>
    bool Run(const char* receiver, const CPacketWriter& request, uint32_t timeoutMs,
             Decode decode) {
        if (!Exchange(receiver, request, timeoutMs)) return false;
        return Decoded(decode(m_reader, m_answer.Get(), m_length));
    }

    // The reader after a successful Run, for fields beyond the decoder's.
    const CPacketReader& Reader() const { return m_reader; }

  private:
    bool Exchange(const char* receiver, const CPacketWriter& request, uint32_t timeoutMs);
    bool Decoded(bool ok) const;

    CRequester& m_requester;
    const ExchangeTexts& m_texts;
    ReceivedBlock m_answer;
    int32_t m_length = 0;
    CPacketReader m_reader;
};

}  // namespace zirovu
