// IppRequests: the requests the IPP backend sends, as encoded bytes, and the
// printer URI it sends them to.
//
// Platform-free. Thread safety: plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backends/ipp/IppMessage.h"

namespace zirovu::ipp {

// An "ipp://host[:port]/path" URI split for HTTP ("http://host:port/path").
struct PrinterUri {
    std::string host;  // without brackets for an IPv6 literal
    uint16_t port = 631;
    std::string path;     // starts with '/'
    std::string uri;      // as given, for the printer-uri attribute
    bool secure = false;  // ipps:// or https://: HTTP over TLS

    // Returns true iff `uri` is "ipp://" (or "http://"), or "ipps://" (or
    // "https://", default port 443) over TLS, with a host, an optional port
    // of 1-65535 and an optional path (default "/ipp/print").
    static bool Parse(const std::string& uri, PrinterUri* out, std::string* error);
};

// The printer attributes the backend reads for device ID and status.
std::vector<std::string> StatusAttributeNames();

// Each returns the message; the operation attributes start with
// attributes-charset, attributes-natural-language and printer-uri.
Message GetPrinterAttributes(const std::string& printerUri, uint32_t requestId,
                             const std::vector<std::string>& requested);
// One subscription with the pull method "ippget" for `events`
// ("printer-state-changed", "job-state-changed", ...).
Message CreatePrinterSubscription(const std::string& printerUri, uint32_t requestId,
                                  const std::vector<std::string>& events, int32_t leaseSeconds,
                                  const std::string& userName);
// The jobs of the printer: `whichJobs` "all" or "not-completed".
Message GetJobs(const std::string& printerUri, uint32_t requestId, const std::string& whichJobs);
// The events of one subscription from `firstSequence` on, without waiting.
Message GetNotifications(const std::string& printerUri, uint32_t requestId, int32_t subscriptionId,
                         int32_t firstSequence, const std::string& userName);
Message RenewSubscription(const std::string& printerUri, uint32_t requestId, int32_t subscriptionId,
                          int32_t leaseSeconds, const std::string& userName);
Message CancelSubscription(const std::string& printerUri, uint32_t requestId,
                           int32_t subscriptionId, const std::string& userName);

// The encoded bytes of a request built above (they always encode).
std::vector<uint8_t> Encode(const Message& request);

}  // namespace zirovu::ipp
