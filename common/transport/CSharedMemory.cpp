#include "CSharedMemory.h"

#include <utility>

namespace zirovu {

size_t CSharedMemory::MappedSize(void* view) {
    // A mapping made by someone else says nothing of its size; the view
    // region does. Only the committed run from the start of the view counts,
    // so a partly reserved section cannot make us touch an uncommitted page.
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) return 0;
    if (info.State != MEM_COMMIT) return 0;
    return info.RegionSize -
           (static_cast<uint8_t*>(view) - static_cast<uint8_t*>(info.BaseAddress));
}

CSharedMemory::Status CSharedMemory::Create(SECURITY_ATTRIBUTES* sa, const char* name,
                                            uint32_t size) {
    Close();
    ::SetLastError(ERROR_SUCCESS);
    HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, size, name);
    if (mapping == nullptr) return m_status = SHM_FAILED;
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    m_mapping.Set(mapping);
    if (existed) return m_status = SHM_EXISTED;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) return m_status = SHM_NOT_MAPPED;
    m_view.Set(view);
    m_mapped = MappedSize(view);
    m_size = size;
    return m_status = SHM_OK;
}

CSharedMemory::Status CSharedMemory::Open(const char* name) {
    ScopedHandle mapping(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, name));
    if (!mapping.IsValid()) {
        Close();
        return m_status = SHM_FAILED;
    }
    ScopedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!view.IsValid()) {
        m_view.Unmap();
        m_mapped = 0;
        m_mapping = std::move(mapping);
        return m_status = SHM_NOT_MAPPED;
    }
    m_mapped = MappedSize(view.Get());
    m_view = std::move(view);
    m_mapping = std::move(mapping);
    m_size = 0;
    return m_status = SHM_OK;
}

void CSharedMemory::Close() {
    m_view.Unmap();
    m_mapping.Close();
    m_mapped = 0;
    m_size = 0;
    m_status = SHM_FAILED;
}

}  // namespace zirovu
