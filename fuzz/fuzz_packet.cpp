// libFuzzer target of the packet codec. Every block is parsed as each kind,
// by every typed decoder and by the service-side request reader; after each
// successful parse every pointer handed out must lie inside the block, texts
// up to their terminator where they have one. A violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CPacketReader.h"
#include "CPeerPacketReader.h"
#include "PacketTypes.h"

namespace zirovu {
namespace {

// Field ids are small; this covers every id in use with room to spare.
constexpr int32_t kMaxFieldId = 32;
constexpr int32_t kMaxIndex = 2;

struct Block {
    const uint8_t* begin;
    const uint8_t* end;
};

void Require(bool condition) {
    if (!condition) abort();
}

// Returns true iff [p, p + n) lies inside the block and n >= 0.
bool Inside(const Block& b, const void* p, int64_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return n >= 0 && q >= b.begin && q <= b.end && n <= b.end - q;
}

// Texts that end in a terminator inside their field.
bool IsTerminatedText(int32_t id) {
    return id == FIELD_TEXT_PROVIDER_RECEIVER || id == FIELD_TEXT_PROVIDER_PRINTER ||
           id == FIELD_TEXT_NOTICE;
}

void CheckReader(const CPacketReader& r, const Block& b) {
    for (int32_t id = 0; id < kMaxFieldId; ++id) {
        for (int32_t index = 0; index < kMaxIndex; ++index) {
            int32_t span = -1;
            const char* text = r.GetStringSpan(id, index, &span);
            Require((text == nullptr) == (r.GetString(id, index) == nullptr));
            if (text != nullptr) {
                Require(span > 0 && Inside(b, text, span));
                if (IsTerminatedText(id)) Require(memchr(text, 0, span) != nullptr);
            }
            int32_t length = -1;
            const uint8_t* blob = r.GetBlob(id, index, &length);
            if (blob != nullptr) Require(length > 0 && Inside(b, blob, length));
        }
    }
    // A 16-byte receiver name must never come out longer than 15 characters.
    const char* receiver = r.GetString(FIELD_TEXT_PROVIDER_RECEIVER);
    if (receiver != nullptr) Require(memchr(receiver, 0, FIXED_NAME_SIZE) != nullptr);
}

void CheckPayload(const Block& b, const uint8_t* p, int64_t n) {
    if (p == nullptr) return;
    Require(n > 0 && Inside(b, p, n));
}

void CheckDecoders(const Block& b, const uint8_t* data, int32_t size) {
    CPacketReader r;
    int32_t result = 0;
    const uint8_t* bytes = nullptr;
    const char* receiver = nullptr;
    const char* printer = nullptr;

    if (r.DecodeInitializeAnswer(data, size, &result)) CheckReader(r, b);
    if (r.DecodeSendAnswer(data, size, &result)) CheckReader(r, b);
    if (r.DecodeSetTrapPortAnswer(data, size, &result)) {
        CheckReader(r, b);
        Require(result < 0 || size >= 12);
    }
    if (r.DecodeResolvePrinterAnswer(data, size, &result, &receiver, &printer)) {
        CheckReader(r, b);
        Require((receiver == nullptr) == (result < 0) && (printer == nullptr) == (result < 0));
        if (printer != nullptr) {
            // The printer name runs to the block's end, its only NUL last.
            const size_t left =
                static_cast<size_t>(b.end - reinterpret_cast<const uint8_t*>(printer));
            Require(memchr(printer, 0, left) == b.end - 1);
        }
    }
    if (r.DecodeDeviceIDAnswer(data, size, &result, &bytes)) {
        CheckReader(r, b);
        CheckPayload(b, bytes, result);
        Require((bytes != nullptr) == (result > 0));
    }
    if (r.DecodeStatusAnswer(data, size, &result, &bytes)) {
        CheckReader(r, b);
        CheckPayload(b, bytes, result);
        Require((bytes != nullptr) == (result > 0));
    }
    if (r.DecodeAvailableChannelAnswer(data, size, &result, &bytes)) {
        CheckReader(r, b);
        CheckPayload(b, bytes, static_cast<int64_t>(result) * CHANNEL_RECORD_SIZE);
        Require((bytes != nullptr) == (result > 0));
    }
    if (r.DecodeGetTrapPortAnswer(data, size, &result)) {
        CheckReader(r, b);
        const char* records = r.GetString(FIELD_TEXT_TRAP_PORT_RECORDS);
        if (records != nullptr) {
            CheckPayload(
                b, reinterpret_cast<const uint8_t*>(records),
                static_cast<int64_t>(r.GetInt(FIELD_INT_TRAP_PORT_COUNT)) * TRAP_PORT_RECORD_SIZE);
        }
    }
}

void CheckPeerRequest(const PeerRequest& q, const Block& b) {
    if (q.clientName != nullptr) {
        Require(q.clientNameLength >= 0 && q.clientNameLength <= FIXED_NAME_SIZE);
        Require(Inside(b, q.clientName, FIXED_NAME_SIZE));
    }
    for (const char* name : {q.providerReceiver, q.secondName}) {
        if (name == nullptr) continue;
        Require(Inside(b, name, FIXED_NAME_SIZE) && memchr(name, 0, FIXED_NAME_SIZE) != nullptr);
    }
    if (q.printer != nullptr) {
        const int64_t left = b.end - reinterpret_cast<const uint8_t*>(q.printer);
        Require(Inside(b, q.printer, left) && left >= 1 && memchr(q.printer, 0, left) != nullptr);
    }
    CheckPayload(b, q.data, q.dataLength);
}

}  // namespace

int FuzzOneInput(const uint8_t* input, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    // A copy of exactly the input's size, so that ASan also sees a read
    // one byte past the block.
    std::vector<uint8_t> copy(input, input + size);
    const uint8_t* data = copy.empty() ? nullptr : copy.data();
    const int32_t length = static_cast<int32_t>(size);
    const Block b{data, data + size};

    CPacketReader r;
    for (uint32_t kind : {0u, 1u, 2u, 3u, 4u}) {
        if (r.Parse(kind, data, length)) {
            Require(kind == PACKET_ANSWER || kind == PACKET_NOTIFICATION);
            CheckReader(r, b);
        }
    }
    CheckDecoders(b, data, length);

    CPeerPacketReader peer;
    if (peer.Parse(PACKET_REQUEST, data, length)) CheckPeerRequest(peer.Request(), b);
    return 0;
}

}  // namespace zirovu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    return zirovu::FuzzOneInput(input, size);
}
