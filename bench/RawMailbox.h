// The floor of the transport: the mailbox protocol written out with bare
// kernel calls in one thread, no queue, no threads of its own. A receiver's
// mutex, event and segment carry the same names and layout as the library's,
// and every message goes the same way:
//   sender:   open the target's mutex, event and mapping, map the view;
//             lock, write the record, signal, unlock; unmap and close
//   receiver: wait for the own event; lock, read one record (a heap copy),
//             reset the event when the queue is empty, unlock
//
// Thread safety: a RawMailbox is read by one thread; RawSend is reentrant.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::bench {

class RawMailbox {
  public:
    RawMailbox() = default;
    ~RawMailbox();
    RawMailbox(const RawMailbox&) = delete;
    RawMailbox& operator=(const RawMailbox&) = delete;

    // Creates the receiver's three objects for records of up to `capacity`
    // bytes. Returns true iff all exist and the queue is empty.
    bool Create(const std::string& receiver, uint32_t capacity);

    // Waits for a record and takes it; returns its length (-1 when the wait
    // or the read failed, or `giveUpWhenSignalled` was signalled first). The
    // copy goes to *out when given.
    int32_t Receive(std::vector<uint8_t>* out = nullptr, HANDLE giveUpWhenSignalled = nullptr);

  private:
    HANDLE m_mutex = nullptr;
    HANDLE m_event = nullptr;
    HANDLE m_mapping = nullptr;
    uint8_t* m_view = nullptr;
    uint32_t m_total = 0;
};

enum class RawSendResult { Written, Full, Failed };

// One delivery into the mailbox of `receiver`, opened and closed for it.
RawSendResult RawSend(const std::string& receiver, const uint8_t* record, uint32_t length);

// As RawSend, but a full mailbox is tried again after the transport's 20 ms
// pause, as the protocol's senders do. Counts the pauses in *fullWaits.
bool RawSendRetrying(const std::string& receiver, const uint8_t* record, uint32_t length,
                     int* fullWaits = nullptr);

}  // namespace zirovu::bench
