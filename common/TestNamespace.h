// The namespace of one test case, a seam that exists only in builds made
// with ZIROVU_TEST_SEAMS (the test trees). The test driver gives each case
// that does not hold the whole machine a name of its own in the environment
// variable ZIROVU_TEST_NAMESPACE; the processes the case starts inherit it.
// Names that the whole Wine prefix shares get it as a suffix, so that such a
// case never sees what a real service or another case raises machine-wide
// (today: the service-mode event, which moves every shared segment of the
// prefix to Global\ while it is signalled).
//
// Without the variable, and always in a build without the seam, the suffix
// is empty and every name is the product's own.
#pragma once

#include <string>

namespace zirovu {

constexpr const char* kTestNamespaceVariable = "ZIROVU_TEST_NAMESPACE";

// "" or "." + the case's namespace (letters, digits, '-' and '_' only; any
// other value is ignored).
std::string TestNamespaceSuffix();

}  // namespace zirovu
