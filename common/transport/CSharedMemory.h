// One named file mapping backed by the paging file and its writable view:
// the segment of one mailbox.
//
// Thread safety: none. One owner at a time (the mailbox that holds it).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ScopedHandle.h"

namespace zirovu {

class CSharedMemory {
  public:
    // Outcome of the last Create or Open.
    enum Status : int32_t {
        SHM_OK = 0,
        SHM_EXISTED = 1,     // a mapping of that name existed; its handle is kept, no view
        SHM_FAILED = 2,      // the mapping could not be created or opened
        SHM_NOT_MAPPED = 3,  // the view could not be mapped
    };

    CSharedMemory() = default;
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Creates a mapping of size bytes and maps all of it. sa may be null.
    Status Create(SECURITY_ATTRIBUTES* sa, const char* name, uint32_t size);
    // Opens an existing mapping and maps all of it. A mapping and view held
    // before are replaced only after the new ones exist, so that a segment
    // this object keeps alive never vanishes in between.
    Status Open(const char* name);
    void Close();

    uint8_t* View() const { return static_cast<uint8_t*>(m_view.Get()); }
    // Bytes that may be touched from View(): what the system says the view
    // spans (rounded up to whole pages), 0 without a view.
    size_t Mapped() const { return m_mapped; }
    // The size asked for at Create; 0 after Open.
    uint32_t Size() const { return m_size; }
    Status LastStatus() const { return m_status; }

  private:
    static size_t MappedSize(void* view);

    ScopedHandle m_mapping;
    ScopedView m_view;
    uint32_t m_size = 0;
    size_t m_mapped = 0;
    Status m_status = SHM_FAILED;
};

}  // namespace zirovu
