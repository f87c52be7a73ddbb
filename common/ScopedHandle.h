// Move-only owners of kernel handles and mapped views: instances of the
// generic owner (UniqueHandle.h).
//
// Thread safety: an owner is used by one thread at a time; the handle it
// holds may of course be shared with other threads by value.
#pragma once

#include <windows.h>

#include "UniqueHandle.h"

namespace zirovu {

// Owns one kernel handle (NULL and INVALID_HANDLE_VALUE both mean none).
using ScopedHandle = UniqueHandle<KernelHandleTraits>;

// Owns one view mapped with MapViewOfFile.
class ScopedView : public UniqueHandle<MappedViewTraits> {
  public:
    using UniqueHandle<MappedViewTraits>::UniqueHandle;
    void Unmap() { Close(); }
};

}  // namespace zirovu
