// RUVazav: the printer's provider receiver and provider printer name, asked
// of the core service's resolver for the application's printer name.
#include <windows.h>

#include "ApiExchange.h"
#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "PrinterResolution.h"
#include "RUVazav.h"
#include "Trace.h"
#include "common/CoreContract.h"
#include "include/zIROVU.h"

// Turns an application's printer name into the two strings a request needs: the receiver to send
// it to and the name the provider knows the printer by. The name is first mapped locally to an
// extended port name, which is then sent to the resolver in one exchange. Failures come back as
// negative codes, and the output strings are written only on success.
QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {
constexpr ExchangeTexts kResolverTexts = {"RUVazav::ResolveProviderPrinter", "RUVazav resolver",
                                          ExchangeWording::ReqRecvReturn,
                                          "RUVazav Resolver's response"};
}  // namespace

int32_t RUVazav::ResolvePrinterName(uint32_t nameType, const char* printer, std::string* receiver,
                                    std::string* providerPrinter) {
    // Serves as input and output: it starts as the application's name, and GetExtPortName works on
    // it in place. The printer name must not be null here; the API calls check that first.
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

// Blocks for one exchange with the resolver, within the long request timeout.
int32_t RUVazav::ResolveProviderPrinter(const char* extPortName, std::string* receiver,
                                        std::string* providerPrinter) {
    ApiExchange exchange(m_requester, kResolverTexts);
    CPacketWriter writer;
    if (!writer.BuildResolvePrinter(::GetCurrentProcessId(), extPortName)) {
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    int32_t status = 0;
    // Either pointer may still be null after a good answer. It then becomes an empty string, since
    // a std::string cannot be assigned from null.
    const char* providerReceiver = nullptr;
    const char* providerName = nullptr;
    if (!exchange.Run(contract::kResolverReceiver, writer, m_nRequestTimeoutLong,
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeResolvePrinterAnswer(
                              answer, size, &status, &providerReceiver, &providerName);
                      }))
        return QXER_COMMUNICATION;
    // The exchange itself worked, but the resolver refused; callers see this as not available,
    // apart from a communication error.
    if (status < 0) {
        QXTRACE("in RUVazav Resolver's reply=%08X", static_cast<unsigned>(status));
        return QXER_NOT_AVAILABLE;
    }
    *receiver = providerReceiver != nullptr ? providerReceiver : "";
    *providerPrinter = providerName != nullptr ? providerName : "";
    QXTRACE("in RUVazav resolved = %s(%s)", receiver->c_str(), providerPrinter->c_str());
    return 0;
}

}  // namespace zirovu
