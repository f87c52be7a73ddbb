/* The registry view of every setting of zIROVU (SOFTWARE\VARNO\... under
 * HKEY_LOCAL_MACHINE), for C and C++.
 *
 * On 64-bit Windows a 32-bit and a 64-bit process see different
 * HKLM\SOFTWARE trees; the 32-bit one is HKLM\SOFTWARE\Wow6432Node. The
 * settings, the core service's install key and the trace settings are one
 * set for both builds of the library: they live in the 32-bit view, which a
 * 32-bit process reads by default and a 64-bit one asks for with
 * KEY_WOW64_32KEY. A 32-bit build passes no flag at all, exactly as before. */
#ifndef ZIROVU_COMMON_REGISTRYVIEW_H_
#define ZIROVU_COMMON_REGISTRYVIEW_H_

#include <windows.h>

#ifdef _WIN64
#define ZIROVU_REGISTRY_VIEW KEY_WOW64_32KEY
#else
#define ZIROVU_REGISTRY_VIEW 0
#endif

#endif /* ZIROVU_COMMON_REGISTRYVIEW_H_ */
