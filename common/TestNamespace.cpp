#include "TestNamespace.h"

#include <windows.h>

namespace zirovu {

#ifdef ZIROVU_TEST_SEAMS
namespace {

constexpr DWORD kMaxNamespace = 48;

bool IsNamespaceText(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

std::string TestNamespaceSuffix() {
    char value[kMaxNamespace + 1];
    const DWORD n = ::GetEnvironmentVariableA(kTestNamespaceVariable, value, sizeof(value));
    if (n == 0 || n > kMaxNamespace || !IsNamespaceText(value)) return {};
    return std::string(".") + value;
}
#else
std::string TestNamespaceSuffix() {
    return {};
}
#endif

}  // namespace zirovu
