// The trap-port operations: APISetTrapPort registers a trap type on a channel
// once the core service's trap module ("TCM") has accepted its settings,
// APIGetTrapPort lists the channel's trap-port records, APIGetTrapData hands
// out the oldest stored trap notification of a type. GetQXAPIErrorCode turns
// the trap module's statuses into API codes.
//
// The table lock is held only for the lookup and the building of a request;
// the wait for "TCM" runs on the operation's own channel reference.
#include <algorithm>
#include <cstring>
#include <memory>

#include "ApiExchange.h"
#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "RUVazav.h"
#include "SizeProtocol.h"
#include "Trace.h"
#include "common/CoreContract.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

constexpr ExchangeTexts kSetTrapPortTexts = {"APISetTrapPort request packet", "APISetTrapPort",
                                             ExchangeWording::RequestAndReceiveError,
                                             "APISetTrapPort"};
constexpr ExchangeTexts kGetTrapPortTexts = {"APIGetTrapPort request packet", "APIGetTrapPort",
                                             ExchangeWording::RequestAndReceiveError,
                                             "APIGetTrapPort"};

bool IsTrapType(int32_t trapType) {
    return trapType >= QXTRAP_TYPE_FIRST && trapType <= QXTRAP_TYPE_LAST;
}

struct CoreStatusMapping {
    uint32_t status;
    int32_t code;
};

// Tested in this order; any other status goes to the caller unchanged.
constexpr CoreStatusMapping kCoreStatusMap[] = {
    {0xFF030002u, QXER_TIMEOUT},
    {0xFF200001u, QXER_TCM_01},
    {0xFF200002u, QXER_TCM_02},
    {0xFF200003u, QXER_TRAP_NOT_REGISTERED},
    {0xFF200006u, QXER_TCM_06},
    {0xFF200009u, QXER_TCM_09},
    // Written this way by the trap module, one digit shifted from the
    // 0xFF2000xx family; 0xFF200010 itself is not mapped.
    {0x0FF20010u, QXER_TCM_10},
};

}  // namespace

int32_t GetQXAPIErrorCode(int32_t coreStatus) {
    const uint32_t status = static_cast<uint32_t>(coreStatus);
    QXTRACE("RUVazav::GetQXAPIErrorCode - Received error %x from TCM",
            static_cast<unsigned>(status));
    for (const CoreStatusMapping& mapping : kCoreStatusMap) {
        if (mapping.status == status) return mapping.code;
    }
    return coreStatus;
}

int32_t RUVazav::APISetTrapPort(int32_t handle, int32_t trapType, const void* settings) {
    if (handle == 0) return QXER_HANDLE;
    if (settings == nullptr || !IsTrapType(trapType)) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;
    ApiExchange exchange(m_requester, kSetTrapPortTexts);
    CPacketWriter request;
    if (!request.BuildSetTrapPort(static_cast<uint32_t>(handle), channel->m_szReceiver,
                                  channel->m_strPrinter.c_str(), static_cast<uint32_t>(trapType),
                                  static_cast<const uint8_t*>(settings), QXTRAPPORT_SETTINGS_SIZE,
                                  "")) {
        tableLock.Unlock();
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    tableLock.Unlock();

    int32_t status = 0;
    if (!exchange.Run(contract::kTrapModuleReceiver, request, RequestTimeoutLong(),
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeSetTrapPortAnswer(answer, size, &status);
                      }))
        return QXER_COMMUNICATION;
    int32_t result;
    if (status == 0) {
        // A channel closed during the wait takes the registration with it.
        result = channel->RegisterTrapType(static_cast<uint32_t>(trapType));
    } else {
        result = GetQXAPIErrorCode(status);
    }
    return result;
}

int32_t RUVazav::APIGetTrapPort(int32_t handle, void* buffer, int32_t* length) {
    if (handle == 0) return QXER_HANDLE;
    if (buffer == nullptr || length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    uint8_t* out = static_cast<uint8_t*>(buffer);

    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;
    // Records kept from a call whose buffer was too small are served
    // without asking the trap module again.
    if (channel->HasTrapPortRecords()) return channel->TakeTrapPortRecords(out, length);

    ApiExchange exchange(m_requester, kGetTrapPortTexts);
    CPacketWriter request;
    if (!request.BuildGetTrapPort(static_cast<uint32_t>(handle), channel->m_szReceiver,
                                  channel->m_strPrinter.c_str())) {
        tableLock.Unlock();
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    tableLock.Unlock();

    int32_t total = 0;
    if (!exchange.Run(contract::kTrapModuleReceiver, request, RequestTimeoutLong(),
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeGetTrapPortAnswer(answer, size, &total);
                      }))
        return QXER_COMMUNICATION;
    if (total <= 0) {
        return GetQXAPIErrorCode(total);
    }

    // The answer states the records' total size and, separately, their
    // count; only the count is checked against the bytes it carries. So
    // neither more bytes than the answer holds are read, nor more than the
    // caller's buffer takes written, whatever the total says.
    const CPacketReader& reader = exchange.Reader();
    const int32_t count = reader.GetInt(FIELD_INT_TRAP_PORT_COUNT);
    const uint8_t* records =
        reinterpret_cast<const uint8_t*>(reader.GetString(FIELD_TEXT_TRAP_PORT_RECORDS));
    const int32_t carried = count * kTrapPortRecordSize;
    if (!FitsLength(std::max(total, carried), length)) {
        // Kept for the next call, replacing any kept before: every record
        // the count vouches for (the answer carries their bytes), so that
        // the next call with the length just told gets all of them.
        channel->StoreTrapPortRecords(records, count);
        return QXER_BUFFER_SIZE;
    }
    *length = carried;
    std::memcpy(out, records, static_cast<size_t>(carried));
    return count;
}

int32_t RUVazav::APIGetTrapData(int32_t handle, int32_t trapType, void* buffer, int32_t* length) {
    if (length == nullptr) return QXER_PARAMETER;
    if (handle == 0) return QXER_HANDLE;
    if (buffer == nullptr || !IsTrapType(trapType)) {
        QXTRACE("RUVazav::APIGetTrapData - QXER_PARAMETER:: a_nHandle =  %d  a_nTrapType = %d",
                handle, trapType);
        return QXER_PARAMETER;
    }
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;  // takes and leaves m_csChannels

    std::unique_ptr<uint8_t[]> data;
    int32_t n = *length;
    int32_t taken = channel->TakeTrapData(static_cast<uint32_t>(trapType), &data, &n);
    if (taken != 0) {
        *length = n;  // the needed size after -4; unchanged after -31
        return taken;
    }
    if (n > 0) std::memcpy(buffer, data.get(), static_cast<size_t>(n));
    return n;
}

}  // namespace zirovu
