// RUVazav: the printer's provider receiver and provider printer name, asked
// of the core service's resolver for the application's printer name.
#include <windows.h>

#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "PrinterResolution.h"
#include "RUVazav.h"
#include "ReceivedAnswer.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {
constexpr const char* kResolverReceiver = "Resolver";
}

int32_t RUVazav::ResolvePrinterName(uint32_t nameType, const char* printer, std::string* receiver,
                                    std::string* providerPrinter) {
    std::string extPortName = printer;
    if (!GetExtPortName(nameType, &extPortName)) {
        QXTRACE("in RUVazav GetExtPortName failed");
        return QXER_PRINTER;
    }
    QXTRACE("in RUVazav ExtPortName=%s", extPortName.c_str());
    int32_t r = ResolveProviderPrinter(extPortName.c_str(), receiver, providerPrinter);
    if (r < 0) {
        QXTRACE("in RUVazav ResolveProviderPrinter failed");
        return r;
    }
    return 0;
}

int32_t RUVazav::ResolveProviderPrinter(const char* extPortName, std::string* receiver,
                                        std::string* providerPrinter) {
    CPacketWriter writer;
    if (!writer.BuildResolvePrinter(::GetCurrentProcessId(), extPortName)) {
        QXTRACE("in RUVazav::ResolveProviderPrinter encode error");
        return QXER_COMMUNICATION;
    }
    ReceivedAnswer answer(m_requester);
    int32_t r = m_requester.RequestAndReceive(kResolverReceiver, writer.Buffer(),
                                              static_cast<uint32_t>(writer.Length()),
                                              answer.Receive(), m_nRequestTimeoutLong);
    if (r < 0) {
        QXTRACE("in RUVazav resolver req&recv return=%d", r);
        return QXER_COMMUNICATION;
    }

    CPacketReader reader;
    int32_t status = 0;
    const char* providerReceiver = nullptr;
    const char* providerName = nullptr;
    int32_t result;
    if (!reader.DecodeResolvePrinterAnswer(answer.Get(), r, &status, &providerReceiver,
                                           &providerName)) {
        QXTRACE("in RUVazav Resolver's response decode error");
        QXDUMP(answer.Get(), r);
        result = QXER_COMMUNICATION;
    } else if (status < 0) {
        QXTRACE("in RUVazav Resolver's reply=%08X", static_cast<unsigned>(status));
        result = QXER_NOT_AVAILABLE;
    } else {
        *receiver = providerReceiver != nullptr ? providerReceiver : "";
        *providerPrinter = providerName != nullptr ? providerName : "";
        QXTRACE("in RUVazav resolved = %s(%s)", receiver->c_str(), providerPrinter->c_str());
        result = 0;
    }
    return result;
}

}  // namespace zirovu
