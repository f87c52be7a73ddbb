/* Compiled (not linked) as C11 and as C++11 for each architecture: the
 * records of the public header have the layout the library was built with
 * (the library asserts the same in its own sources). Only the window handle
 * is pointer-sized. */
#include <stddef.h>

#include "zIROVU.h"

#ifdef __cplusplus
#define LAYOUT_ASSERT(condition, what) static_assert(condition, what)
#else
#define LAYOUT_ASSERT(condition, what) _Static_assert(condition, what)
#endif

LAYOUT_ASSERT(sizeof(QXCHANNELINFO) == 8, "QXCHANNELINFO is 8 bytes");
LAYOUT_ASSERT(offsetof(QXCHANNELINFO, chan) == 0, "QXCHANNELINFO.chan");
LAYOUT_ASSERT(sizeof(((QXCHANNELINFO*)0)->chan) == 4, "QXCHANNELINFO.chan is 32-bit");
LAYOUT_ASSERT(offsetof(QXCHANNELINFO, mode) == 4, "QXCHANNELINFO.mode");
LAYOUT_ASSERT(offsetof(QXCHANNELINFO, reserved) == 6, "QXCHANNELINFO.reserved");

LAYOUT_ASSERT(offsetof(QXTRAPWINDOWSETTING, enable) == 0, "QXTRAPWINDOWSETTING.enable");
LAYOUT_ASSERT(sizeof(((QXTRAPWINDOWSETTING*)0)->enable) == 4, "enable is 32-bit");
#ifdef _WIN64
LAYOUT_ASSERT(sizeof(void*) == 8, "a 64-bit target");
LAYOUT_ASSERT(sizeof(HWND) == 8, "HWND is 8 bytes in a 64-bit program");
LAYOUT_ASSERT(sizeof(QXTRAPWINDOWSETTING) == 16, "QXTRAPWINDOWSETTING is 16 bytes");
LAYOUT_ASSERT(offsetof(QXTRAPWINDOWSETTING, hwnd) == 8, "QXTRAPWINDOWSETTING.hwnd");
#else
LAYOUT_ASSERT(sizeof(void*) == 4, "a 32-bit target");
LAYOUT_ASSERT(sizeof(HWND) == 4, "HWND is 4 bytes in a 32-bit program");
LAYOUT_ASSERT(sizeof(QXTRAPWINDOWSETTING) == 8, "QXTRAPWINDOWSETTING is 8 bytes");
LAYOUT_ASSERT(offsetof(QXTRAPWINDOWSETTING, hwnd) == 4, "QXTRAPWINDOWSETTING.hwnd");
#endif

/* Long is 32 bits on both Windows targets, so the unsigned long arguments
 * of the exports are fixed-width too. */
LAYOUT_ASSERT(sizeof(unsigned long) == 4, "LLP64: long is 32-bit");

typedef int QxHeaderLayoutUnit; /* a translation unit must not be empty in ISO C */
