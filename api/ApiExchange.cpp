/*
 * Carries out the transport half of a request and turns each failure into a trace line. Run calls
 * Exchange first, which sets m_length and fills m_answer; the decoder reads both, and Decoded
 * takes its verdict and dumps the same bytes if it is false.
 */
#include "ApiExchange.h"

#include "Trace.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

void ApiExchange::EncodeFailed() const {
    QXTRACE("in %s encode error", m_texts.encode);
}

bool ApiExchange::Exchange(const char* receiver, const CPacketWriter& request, uint32_t timeoutMs) {
    m_length = m_requester.RequestAndReceive(receiver, request.Buffer(),
                                             static_cast<uint32_t>(request.Length()),
                                             m_answer.Receive(), timeoutMs);
    // Zero counts as an answer, so an empty one still goes to the decoder; only a negative result
    // is traced and ends the run.
    if (m_length >= 0) return true;
    switch (m_texts.wording) {
        case ExchangeWording::ReqRecvError:
            QXTRACE("in %s Req&Recv error=%d", m_texts.exchange, m_length);
            break;
        case ExchangeWording::RequestAndReceiveError:
            QXTRACE("in %s RequestAndReceive error=%d", m_texts.exchange, m_length);
            break;
        case ExchangeWording::ReqRecvReturn:
            QXTRACE("in %s req&recv return=%d", m_texts.exchange, m_length);
            break;
    }
    return false;
}

bool ApiExchange::Decoded(bool ok) const {
    if (ok) return true;
    QXTRACE("in %s decode error", m_texts.decode);
    // An answer that came always has its block.
    QXDUMP(m_answer.Get(), m_length);
    return false;
}

}  // namespace zirovu
