// The channel table of the API object and the operations that open, close
// and write to channels: APITOpenChannel, APICloseChannel, APISend.
//
// The table lock m_csChannels is held for short steps only: taking a handle
// and appending, finding and removing, building a request and copying its
// receiver name, and the whole of a spool write. It is never held while a
// request waits for the core service.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "ApiExchange.h"
#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "RUVazav.h"
#include "ReceivedAnswer.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("RUVazav");

namespace zirovu {

namespace {

constexpr ExchangeTexts kSendTexts = {"APITSend", "APISend", ExchangeWording::ReqRecvError,
                                      "APISend"};

// The open first reads the channel list into room for this many entries;
// a longer list is then read at its real length.
constexpr int32_t kOpenListEntries = 20;
constexpr int32_t kChannelInfoSize = static_cast<int32_t>(sizeof(QXCHANNELINFO));

// The open's copy of a channel list, grown to whatever length the list has.
class ChannelInfoList {
  public:
    // Returns false when bytes is not positive or memory runs out; the
    // list then keeps its previous room.
    bool Resize(int32_t bytes) {
        if (bytes <= 0) return false;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
        if (!grown) return false;
        m_bytes = std::move(grown);
        m_size = bytes;
        return true;
    }
    uint8_t* Get() { return m_bytes.get(); }
    int32_t Size() const { return m_size; }

  private:
    std::unique_ptr<uint8_t[]> m_bytes;
    int32_t m_size = 0;
};

// One 8-byte channel-information entry as the listing delivers it.
struct ChannelInfoEntry {
    uint32_t chan;
    uint32_t modeWord;  // mode in the low 16 bits, 0 above
};

ChannelInfoEntry EntryAt(const uint8_t* list, int32_t index) {
    ChannelInfoEntry entry;
    std::memcpy(&entry.chan, list + index * kChannelInfoSize, 4);
    std::memcpy(&entry.modeWord, list + index * kChannelInfoSize + 4, 4);
    return entry;
}

}  // namespace

// --- Channel table ---

int32_t RUVazav::NextChannelHandle() {
    // After the counter wraps, a handle that is still open is skipped, so
    // that a handle always names one channel. The step after the largest
    // handle goes to 1 without ever leaving the int32_t range (a signed
    // overflow would let the compiler drop the wrap test). With
    // m_csChannels held.
    for (;;) {
        m_nLastHandle = m_nLastHandle >= INT32_MAX || m_nLastHandle < 0 ? 1 : m_nLastHandle + 1;
        if (m_ChannelIndex.find(m_nLastHandle) == m_ChannelIndex.end()) return m_nLastHandle;
    }
}

bool RUVazav::FindChannel(int32_t handle, CChannelPtr* out) {
    CScopedLock lock(m_csChannels);
    auto found = m_ChannelIndex.find(handle);
    if (found == m_ChannelIndex.end()) return false;
    if (out != nullptr) *out = *found->second;
    return true;
}

void RUVazav::DiscardChannel(CChannelPtr channel) {
    // Each item is looked at, its packet released and the item removed in
    // one step under the channel's lock. Delivery to the channel runs under
    // m_csChannels too, so nothing arrives after this loop.
    while (channel->ConsumeFront(0, [this](const ReceiveItem& item) {
        ReceivedBlock discarded(m_requester, item.pPacket);
        return true;
    }) == Consume::Ran) {
    }
    if (channel->m_nChan == QXCHANNEL_SPOOL) channel->m_spool.End();
}

void RUVazav::EraseChannelEntry(ChannelList::iterator entry) {
    m_ChannelIndex.erase((*entry)->Handle());
    m_Channels.erase(entry);  // releases the table's reference
}

void RUVazav::ReleaseAllChannels() {
    CScopedLock lock(m_csChannels);
    while (!m_Channels.empty()) {
        DiscardChannel(m_Channels.front());
        EraseChannelEntry(m_Channels.begin());
    }
}

size_t RUVazav::ChannelCountForTesting() {
    CScopedLock lock(m_csChannels);
    return m_Channels.size();
}

// --- Open and close ---

int32_t RUVazav::APITOpenChannel(uint32_t nameType, const char* printer, uint32_t channel) {
    if (printer == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    // The channel list of a recent listing serves the open for the cache's
    // whole lifetime; otherwise ask for it now. A list longer than the first
    // guess is taken at its real length: the lookup and the listing both
    // tell it, and the listing has cached the whole list by then.
    ChannelInfoList list;
    if (!list.Resize(kOpenListEntries * kChannelInfoSize)) return QXER_COMMUNICATION;
    int32_t length = list.Size();
    int32_t entries;
    CacheLookup cached =
        m_ChannelListBuffer.Lookup(nameType, printer, list.Get(), &length, 0, false);
    if (cached.outcome == CacheOutcome::TooSmall && list.Resize(length)) {
        length = list.Size();
        cached = m_ChannelListBuffer.Lookup(nameType, printer, list.Get(), &length, 0, false);
    }
    if (cached.outcome == CacheOutcome::Missing) {
        QXTRACE("in APITOpenChannel Calling APIAvailableChannel...");
        entries = APIGetAvailableChannel(nameType, printer, list.Get(), &length);
        if (entries == QXER_BUFFER_SIZE && list.Resize(length)) {
            length = list.Size();
            const CacheLookup copied =
                m_ChannelListBuffer.Lookup(nameType, printer, list.Get(), &length, 0, false);
            entries = copied.IsCopied() ? copied.copied / kChannelInfoSize : QXER_COMMUNICATION;
        }
        if (entries < 0) {
            QXTRACE("in APITOpenChannel GetAvailableChannel error");
            return entries;
        }
    } else if (!cached.IsCopied()) {
        QXTRACE("in APITOpenChannel Getting chaninfo from buffer error");
        return QXER_COMMUNICATION;
    } else {
        QXTRACE("in APITOpenChannel use saved chanInfo...");
        entries = cached.copied / kChannelInfoSize;
    }

    int32_t index = 0;
    while (index < entries && EntryAt(list.Get(), index).chan != channel) ++index;
    if (index == entries) return QXER_NOT_AVAILABLE;
    const ChannelInfoEntry entry = EntryAt(list.Get(), index);

    // Made before the spooler or the resolver is asked, so that nothing
    // they hand out can be lost when memory runs out.
    CChannelPtr created = CChannelPtr::Create();
    CChannel* fresh = created.Get();
    if (fresh == nullptr) {
        QXTRACE("in APITOpenChannel no memory for the channel");
        return QXER_COMMUNICATION;
    }

    if (channel == QXCHANNEL_SPOOL) {
        // A job that cannot start still gives an open channel: its sends
        // fail with QXER_PRINTER and its close asks the spooler nothing.
        fresh->m_spool.Start(printer);
    } else {
        std::string receiver;
        std::string providerPrinter;
        int32_t resolved = ResolvePrinterName(nameType, printer, &receiver, &providerPrinter);
        if (resolved < 0) return resolved;
        // Every request about the channel goes to this receiver, whose name
        // travels in 16-byte fields: a longer one would be cut to a name
        // the core service never gave, so the open is refused instead.
        if (!fresh->SetReceiverName(receiver.c_str())) {
            QXTRACE("in APITOpenChannel provider receiver name too long: %s", receiver.c_str());
            return QXER_COMMUNICATION;
        }
        fresh->m_strPrinter = providerPrinter;
    }

    CScopedLock lock(m_csChannels);
    fresh->SetHandle(NextChannelHandle());
    fresh->m_nChan = entry.chan;
    fresh->m_nMode = entry.modeWord;
    fresh->SetTrapLimits(MaxTrapCount(), MaxTrapTime());
    m_Channels.push_back(created);
    m_ChannelIndex[fresh->Handle()] = std::prev(m_Channels.end());
    return fresh->Handle();
}

int32_t RUVazav::APICloseChannel(int32_t handle) {
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;
    CScopedLock lock(m_csChannels);
    auto found = m_ChannelIndex.find(handle);
    if (found == m_ChannelIndex.end()) return QXER_HANDLE;
    // Closing does not pulse the cancel event: a receive that waits on the
    // channel keeps its reference and runs to its time-out.
    DiscardChannel(*found->second);
    EraseChannelEntry(found->second);
    return 0;
}

// --- Send ---

int32_t RUVazav::APISend(int32_t handle, const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CScopedLock lock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;
    if ((channel->m_nMode & QXCHANNEL_MODE_SEND) == 0) return QXER_NOT_AVAILABLE;

    if (channel->m_nChan == QXCHANNEL_SPOOL) {
        // Under the table lock: the spool writes of all channels are
        // serialised with each other and with the end of a job.
        bool written = channel->m_spool.Write(data, static_cast<uint32_t>(length));
        return written ? length : QXER_PRINTER;
    }

    ApiExchange exchange(m_requester, kSendTexts);
    CPacketWriter request;
    if (!request.BuildSend(channel->m_strPrinter.c_str(), data, length, channel->m_nChan,
                           static_cast<uint32_t>(channel->Handle()))) {
        exchange.EncodeFailed();
        return QXER_COMMUNICATION;
    }
    char receiver[sizeof(channel->m_szReceiver)];
    std::memcpy(receiver, channel->m_szReceiver, sizeof(receiver));
    receiver[sizeof(receiver) - 1] = '\0';
    // From here the local reference keeps the channel alive even if another
    // thread closes it while the request waits.
    lock.Unlock();

    int32_t result = 0;
    if (!exchange.Run(receiver, request, RequestTimeoutLong(),
                      [&](CPacketReader& reader, const uint8_t* answer, int32_t size) {
                          return reader.DecodeSendAnswer(answer, size, &result);
                      }))
        return QXER_COMMUNICATION;
    // Only the sign counts: the library does not report what the printer took.
    return result < 0 ? QXER_NOT_AVAILABLE : length;
}

}  // namespace zirovu
