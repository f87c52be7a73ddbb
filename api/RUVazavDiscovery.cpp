// RUVazav: a printer's device ID and its available channels, with the size
// protocol and the answer buffers, and the spooler pseudo-channel that the
// library adds for Windows printers.
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <new>

#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "RUVazav.h"
#include "ReceivedAnswer.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

static_assert(sizeof(QXCHANNELINFO) == 8, "channel-information entry is 8 bytes");

// The lookups of the channel listing serve a list for a second only; the
// open-channel call takes it for the buffer's whole lifetime.
constexpr uint32_t kChannelListingMaxAgeMs = 1000;
// Maximum age 0: the device-ID buffer's own lifetime.
constexpr uint32_t kBufferLifetime = 0;

constexpr uint32_t kWindowsPrinterNameType = 1;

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

int32_t RUVazav::APIGetDeviceID(uint32_t nameType, const char* printer, uint8_t* buffer,
                                int32_t* length) {
    if (printer == nullptr || length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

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

    CPacketWriter writer;
    if (!writer.BuildGetDeviceID(providerPrinter.c_str())) {
        QXTRACE("in APIGetDeviceId encode error");
        return QXER_COMMUNICATION;
    }
    ReceivedAnswer answer(m_requester);
    r = m_requester.RequestAndReceive(receiver.c_str(), writer.Buffer(),
                                      static_cast<uint32_t>(writer.Length()), answer.Receive(),
                                      m_nRequestTimeoutLong);
    if (r < 0) {
        QXTRACE("in APIGetDeviceId Req&Recv error=%d", r);
        return QXER_COMMUNICATION;
    }

    CPacketReader reader;
    int32_t n = 0;
    const uint8_t* deviceId = nullptr;
    int32_t result;
    if (!reader.DecodeDeviceIDAnswer(answer.Get(), r, &n, &deviceId)) {
        QXTRACE("in APIGetDeviceId decode error");
        QXDUMP(answer.Get(), r);
        result = QXER_COMMUNICATION;
    } else if (n < 0) {
        result = QXER_NOT_AVAILABLE;
    } else if (*length < n) {
        *length = n;
        m_DeviceIdBuffer.Store(nameType, printer, deviceId, n);
        result = QXER_BUFFER_SIZE;
    } else if (buffer == nullptr) {
        m_DeviceIdBuffer.Store(nameType, printer, deviceId, n);
        result = QXER_PARAMETER;
    } else {
        // A delivered device ID is never kept.
        if (n > 0) std::memcpy(buffer, deviceId, static_cast<size_t>(n));
        *length = n;
        result = 0;
    }
    return result;
}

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
        return cached.copied / static_cast<int32_t>(sizeof(QXCHANNELINFO));
    }

    std::string receiver, providerPrinter;
    int32_t r = ResolvePrinterName(nameType, printer, &receiver, &providerPrinter);
    if (r < 0) return r;

    CPacketWriter writer;
    if (!writer.BuildGetAvailableChannel(providerPrinter.c_str())) {
        QXTRACE("in APIGetAvailableChannel encode error");
        return QXER_COMMUNICATION;
    }
    ReceivedAnswer answer(m_requester);
    r = m_requester.RequestAndReceive(receiver.c_str(), writer.Buffer(),
                                      static_cast<uint32_t>(writer.Length()), answer.Receive(),
                                      m_nRequestTimeoutLong);
    if (r < 0) {
        QXTRACE("in APITGetAvailableChannel Req&Recv error=%d", r);
        return QXER_COMMUNICATION;
    }

    CPacketReader reader;
    int32_t count = 0;
    const uint8_t* records = nullptr;
    int32_t result;
    if (!reader.DecodeAvailableChannelAnswer(answer.Get(), r, &count, &records)) {
        QXTRACE("in APIGetAvailableChannel decode error");
        QXDUMP(answer.Get(), r);
        result = QXER_COMMUNICATION;
    } else if (count < 0) {
        result = QXER_NOT_AVAILABLE;
    } else {
        const bool spoolOffered = IsJobSpoolAvailable(nameType, printer);
        int32_t entries = 0;
        std::unique_ptr<QXCHANNELINFO[]> list =
            MakeChannelInfoList(records, count, spoolOffered, &entries);
        if (list == nullptr) {
            result = QXER_COMMUNICATION;
        } else {
            const int32_t size = entries * static_cast<int32_t>(sizeof(QXCHANNELINFO));
            if (*length < size) {
                *length = size;
                result = QXER_BUFFER_SIZE;
            } else if (buffer == nullptr) {
                result = QXER_PARAMETER;
            } else {
                std::memcpy(buffer, list.get(), static_cast<size_t>(size));
                result = entries;
            }
            m_ChannelListBuffer.Store(nameType, printer,
                                      reinterpret_cast<const uint8_t*>(list.get()), size);
        }
    }
    return result;
}

bool RUVazav::IsJobSpoolAvailable(uint32_t nameType, const char* printer) {
    if (nameType != kWindowsPrinterNameType) return false;
    HANDLE handle = nullptr;
    // The spooler takes a const-less name but does not write to it.
    if (::OpenPrinterA(const_cast<char*>(printer), &handle, nullptr)) {
        ::ClosePrinter(handle);
        return true;
    }
    QXTRACE("in IsJobSpoolAvailable OpenPrinter(%s) error=%lu", printer,
            static_cast<unsigned long>(::GetLastError()));
    return false;
}

std::unique_ptr<QXCHANNELINFO[]> RUVazav::MakeChannelInfoList(const uint8_t* records, int32_t count,
                                                              bool spoolOffered, int32_t* entries) {
    const int32_t n = count + (spoolOffered ? 1 : 0);
    *entries = n;
    std::unique_ptr<QXCHANNELINFO[]> list(new (std::nothrow) QXCHANNELINFO[n]);
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* record = records + static_cast<size_t>(i) * CHANNEL_RECORD_SIZE;
        list[i].chan = ReadU32(record + CHANNEL_RECORD_CHAN_OFFSET);
        list[i].mode = ReadU16(record + CHANNEL_RECORD_MODE_OFFSET);
        list[i].reserved = 0;
    }
    if (spoolOffered) {
        list[n - 1].chan = QXCHANNEL_SPOOL;
        list[n - 1].mode = QXCHANNEL_MODE_SEND;
        list[n - 1].reserved = 0;
    }
    return list;
}

}  // namespace zirovu
