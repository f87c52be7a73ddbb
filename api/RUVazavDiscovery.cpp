// RUVazav: a printer's device ID and its available channels, with the size
// protocol and the answer buffers, and the spooler pseudo-channel that the
// library adds for Windows printers.
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <new>

#include "ApiExchange.h"
#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "PrinterHandle.h"
#include "RUVazav.h"
#include "SizeProtocol.h"
#include "Trace.h"
#include "include/zIROVU.h"

// Both queries take the same path: check arguments, try the answer buffer kept for that query,
// resolve the printer name, exchange one request with the resolved receiver, then copy the answer
// out. They differ in what they keep afterwards. The device ID is stored only when the copy to the
// caller did not succeed, while the channel list is stored after every successful build. The list
// is assembled here from the answer's raw records, with one more entry when the local spooler can
// open the printer.
QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

// Lists are copied and buffered as plain bytes, and the entry count is recovered by dividing by
// this size, so padding or a new field would change both the caller's layout and the count.
static_assert(sizeof(QXCHANNELINFO) == 8, "channel-information entry is 8 bytes");

// The lookups of the channel listing serve a list for a second only; the
// open-channel call takes it for the buffer's whole lifetime.
constexpr uint32_t kChannelListingMaxAgeMs = 1000;
// Maximum age 0: the device-ID buffer's own lifetime.
constexpr uint32_t kBufferLifetime = 0;

constexpr ExchangeTexts kDeviceIdTexts = {"APIGetDeviceId", "APIGetDeviceId",
                                          ExchangeWording::ReqRecvError, "APIGetDeviceId"};
constexpr ExchangeTexts kChannelListTexts = {"APIGetAvailableChannel", "APITGetAvailableChannel",
                                             ExchangeWording::ReqRecvError,
                                             "APIGetAvailableChannel"};

// Copies bytewise because a field inside a packet need not be aligned for a 32-bit load; the value
// is taken in the machine's own byte order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

uint16_t ReadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

// Returns 0 on success and reports the size through length, unlike the channel listing, which
// returns a count.
int32_t RUVazav::APIGetDeviceID(uint32_t nameType, const char* printer, uint8_t* buffer,
                                int32_t* length) {
    if (printer == nullptr || length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    // Only the three outcomes tested below end the call here; any other one means nothing usable
    // is buffered, and the printer is asked.
    const CacheLookup cached = m_DeviceIdBuffer.Lookup(nameType, printer, buffer, length,
                                                       kBufferLifetime, /*removeAfterCopy=*/true);
    if (cached.outcome == CacheOutcome::NoBuffer) return QXER_PARAMETER;
    if (cached.outcome == CacheOutcome::TooSmall) return QXER_BUFFER_SIZE;
    if (cached.IsCopied()) {
        QXTRACE("in APIGetDeviceID use saved one...");
        *length = cached.copied;
        return 0;
    }

    std::string receiver, providerPrinter;
    int32_t r = ResolvePrinterName(nameType, printer, &receiver, &providerPrinter);
    if (r < 0) return r;

    ApiExchange exchange(m_requester, kDeviceIdTexts);
    CPacketWriter writer;
    if (!writer.BuildGetDeviceID(providerPrinter.c_str())) {
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    int32_t n = 0;
    // Set by the decoder inside Run but still read by CopyOut and Store afterwards.
    const uint8_t* deviceId = nullptr;
    if (!exchange.Run(receiver.c_str(), writer, m_nRequestTimeoutLong,
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeDeviceIDAnswer(answer, size, &n, &deviceId);
                      }))
        return QXER_COMMUNICATION;
    // A negative length stands for a reported failure, so it has to be caught before n is used as
    // a byte count.
    if (n < 0) return QXER_NOT_AVAILABLE;

    const int32_t copied = CopyOut(deviceId, n, buffer, length);
    if (copied != 0) {
        // Kept for the call that follows with a buffer of the right size.
        m_DeviceIdBuffer.Store(nameType, printer, deviceId, n);
        return copied;
    }
    // A delivered device ID is never kept.
    *length = n;
    return 0;
}

// Returns the number of entries, not 0. Two records from the printer plus the spooler entry give 3
// entries, 24 bytes and a return value of 3.
int32_t RUVazav::APIGetAvailableChannel(uint32_t nameType, const char* printer, uint8_t* buffer,
                                        int32_t* length) {
    if (printer == nullptr || length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    const CacheLookup cached =
        m_ChannelListBuffer.Lookup(nameType, printer, buffer, length, kChannelListingMaxAgeMs,
                                   /*removeAfterCopy=*/false);
    if (cached.outcome == CacheOutcome::NoBuffer) return QXER_PARAMETER;
    if (cached.outcome == CacheOutcome::TooSmall) return QXER_BUFFER_SIZE;
    if (cached.IsCopied()) {
        QXTRACE("in APIGetAvailableChannel use saved one...");
        // The buffer knows only bytes: 24 copied bytes are 3 entries, the same result a fresh
        // listing gives.
        return cached.copied / static_cast<int32_t>(sizeof(QXCHANNELINFO));
    }

    std::string receiver, providerPrinter;
    int32_t r = ResolvePrinterName(nameType, printer, &receiver, &providerPrinter);
    if (r < 0) return r;

    ApiExchange exchange(m_requester, kChannelListTexts);
    CPacketWriter writer;
    if (!writer.BuildGetAvailableChannel(providerPrinter.c_str())) {
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    int32_t count = 0;
    const uint8_t* records = nullptr;
    if (!exchange.Run(receiver.c_str(), writer, m_nRequestTimeoutLong,
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeAvailableChannelAnswer(answer, size, &count,
                                                                     &records);
                      }))
        return QXER_COMMUNICATION;
    // Must come before the list is built, since count becomes part of an array size there.
    if (count < 0) return QXER_NOT_AVAILABLE;

    // The spooler is asked with the application's own printer name, because the resolved provider
    // name belongs to the core service's side.
    const bool spoolOffered = IsJobSpoolAvailable(nameType, printer);
    int32_t entries = 0;
    std::unique_ptr<QXCHANNELINFO[]> list =
        MakeChannelInfoList(records, count, spoolOffered, &entries);
    // Null means only that the allocation failed; a printer without channels still yields a
    // non-null list and a return value of 0.
    if (list == nullptr) return QXER_COMMUNICATION;
    const int32_t size = entries * static_cast<int32_t>(sizeof(QXCHANNELINFO));
    const int32_t copied = CopyOut(list.get(), size, buffer, length);
    // Kept whether delivered or not: the open that follows a listing uses it.
    m_ChannelListBuffer.Store(nameType, printer, reinterpret_cast<const uint8_t*>(list.get()),
                              size);
    return copied != 0 ? copied : entries;
}

// Opening the printer is the whole test, and the handle is not used for anything else. Names of
// another type than QXNAME_PRINTER are refused without calling the spooler.
bool RUVazav::IsJobSpoolAvailable(uint32_t nameType, const char* printer) {
    if (nameType != QXNAME_PRINTER) return false;
    UniquePrinter handle;
    // The spooler takes a const-less name but does not write to it.
    if (::OpenPrinterA(const_cast<char*>(printer), handle.Receive(), nullptr)) return true;
    handle.Take();  // nothing was opened
    QXTRACE("in IsJobSpoolAvailable OpenPrinter(%s) error=%lu", printer,
            static_cast<unsigned long>(::GetLastError()));
    return false;
}

// Expects count to be zero or more. The entry total is written before the allocation, so it is set
// even when null is returned. For a total of 0 the array new still gives a non-null pointer, which
// keeps an empty list apart from a failed allocation.
std::unique_ptr<QXCHANNELINFO[]> RUVazav::MakeChannelInfoList(const uint8_t* records, int32_t count,
                                                              bool spoolOffered, int32_t* entries) {
    const int32_t n = count + (spoolOffered ? 1 : 0);
    *entries = n;
    std::unique_ptr<QXCHANNELINFO[]> list(new (std::nothrow) QXCHANNELINFO[n]);
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        // Steps by the packet's record size, not by the size of QXCHANNELINFO, as the two layouts
        // are independent. The cast makes the offset a size_t product.
        const uint8_t* record = records + static_cast<size_t>(i) * CHANNEL_RECORD_SIZE;
        list[i].chan = ReadU32(record + CHANNEL_RECORD_CHAN_OFFSET);
        list[i].mode = ReadU16(record + CHANNEL_RECORD_MODE_OFFSET);
        // The array is not zeroed by new, and its entries go to the caller as raw bytes, so this
        // field needs a value too.
        list[i].reserved = 0;
    }
    if (spoolOffered) {
        // The spooler entry comes last: with count 2 and n 3 the loop fills indexes 0 and 1, and
        // this is index 2.
        list[n - 1].chan = QXCHANNEL_SPOOL;
        list[n - 1].mode = QXCHANNEL_MODE_SEND;
        list[n - 1].reserved = 0;
    }
    return list;
}

}  // namespace zirovu
