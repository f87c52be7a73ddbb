// RUVazav: the single API object of the process. Every export calls one of
// its API operations; the requester's threads call its message handlers.
//
// Thread safety: all API operations may run on any number of application
// threads at once. Lock order, outer to inner: the init lock (CClientDll),
// m_csChannels, one lock of a channel, the answer buffers' own locks. No lock
// is held while a thread waits for the core service or for received data.
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "CChannel.h"
#include "CClientDll.h"
#include "CDeviceBuffer.h"
#include "ReceivedAnswer.h"
#include "TransportTypes.h"
#include "include/zIROVU.h"

class CPacketReader;

namespace zirovu {

class RUVazav : public CClientDll {
  public:
    RUVazav();
    ~RUVazav() override;

    // Returns the process's API object, creating it on first use under the
    // named mutex "BasicApi"; null when it cannot be obtained.
    static RUVazav* GetApiInstance();

    // --- CClientDll ---
    void Close() override;
    void ReleaseAPIResources() override;
    const char* GetClientName() const override { return "BasicApi"; }
    int32_t HandleMessage(int32_t kind, void* record) override;

    // --- API operations (one per export) ---
    int32_t APIGetDeviceID(uint32_t nameType, const char* printer, uint8_t* buffer,
                           int32_t* length);
    int32_t APIGetAvailableChannel(uint32_t nameType, const char* printer, uint8_t* buffer,
                                   int32_t* length);
    int32_t APITOpenChannel(uint32_t nameType, const char* printer, uint32_t channel);
    int32_t APICloseChannel(int32_t handle);
    int32_t APISend(int32_t handle, const uint8_t* data, int32_t length);
    int32_t APIReceive(int32_t handle, uint8_t* buffer, int32_t* length, uint32_t timeoutMs);
    int32_t APIGetStatus(int32_t handle, uint8_t* buffer, int32_t* length);
    int32_t APIReceiveCancel(int32_t handle);
    int32_t APISetOption(int32_t handle, int32_t command, const void* value);
    int32_t APIGetOption(int32_t handle, int32_t command, void* buffer, int32_t* length);
    int32_t APISetTrapPort(int32_t handle, int32_t trapType, const void* settings);
    int32_t APIGetTrapPort(int32_t handle, void* buffer, int32_t* length);
    int32_t APIGetTrapData(int32_t handle, int32_t trapType, void* buffer, int32_t* length);

    // --- Incoming messages (requester threads) ---
    int32_t ReceiveHandler(ReceivedPacket* packet);
    int32_t RequestHandler(RequestResult* result);
    int32_t ResponseHandler(AnswerPacket* answer);

    // --- Channel table ---
    int32_t NextChannelHandle();
    // Returns true iff an open channel has this handle; *out refers to it.
    bool FindChannel(int32_t handle, CChannelPtr* out = nullptr);
    void DiscardChannel(CChannelPtr channel);
    void ReleaseAllChannels();

    // --- Discovery and printer resolution ---
    bool IsJobSpoolAvailable(uint32_t nameType, const char* printer);
    int32_t ResolvePrinterName(uint32_t nameType, const char* printer, std::string* receiver,
                               std::string* providerPrinter);
    int32_t ResolveProviderPrinter(const char* extPortName, std::string* receiver,
                                   std::string* providerPrinter);
    // The entries for the caller: chan and mode of each of the answer's
    // `count` 12-byte records in order, then the spooler pseudo-channel
    // (chan 1, send only) when offered. *entries is set either way; null
    // when memory runs out.
    static std::unique_ptr<QXCHANNELINFO[]> MakeChannelInfoList(const uint8_t* records,
                                                                int32_t count, bool spoolOffered,
                                                                int32_t* entries);

    // Tests: the handle counter and the answer buffers.
    void SetLastHandleForTesting(int32_t last) { m_nLastHandle = last; }
    CDeviceBuffer& DeviceIdBuffer() { return m_DeviceIdBuffer; }
    CDeviceBuffer& ChannelListBuffer() { return m_ChannelListBuffer; }
    size_t ChannelCountForTesting();

  private:
    // Steps of ReceiveHandler for a parsed MSG_RECEIVE_DATA / MSG_TRAP_DATA.
    // The first takes over the packet's block; the second only reads the
    // packet, whose block ReceiveHandler releases.
    void QueueReceivedData(const CPacketReader& reader, ReceivedBlock block);
    void StoreTrapNotification(const CPacketReader& reader, const ReceivedPacket& packet);
    // Hands out the channel's valid saved status (APIGetStatus); m_csChannels held.
    int32_t DeliverSavedStatus(CChannel& channel, uint8_t* buffer, int32_t* length);

    using ChannelList = std::list<CChannelPtr>;
    // Removes the table entry at `entry` and its index; m_csChannels held.
    void EraseChannelEntry(ChannelList::iterator entry);

    // The open channels in open order (each entry holds one reference),
    // and an index from handle to entry so that lookups stay flat with
    // thousands of channels. Handles are unique in the table (the counter
    // skips handles still open), so the index gives the first match of a
    // walk from the front. Both guarded by m_csChannels.
    ChannelList m_Channels;
    std::unordered_map<int32_t, ChannelList::iterator> m_ChannelIndex;
    int32_t m_nLastHandle = 0;
    CDeviceBuffer m_DeviceIdBuffer;
    CDeviceBuffer m_ChannelListBuffer;
};

// Maps a status of the core service's trap module to an API code.
int32_t GetQXAPIErrorCode(int32_t coreStatus);

}  // namespace zirovu
