// Prints the arguments it was started with, as the C runtime split them
// (argv) and as CommandLineToArgvW splits its command line, one line each:
// "<source> <index> <hex of the bytes>". For the launcher's quoting test.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void Print(const char* source, int index, const std::string& arg) {
    std::printf("%s %d ", source, index);
    for (unsigned char c : arg) std::printf("%02X", c);
    std::printf("\n");
}

std::string Narrow(const wchar_t* wide) {
    int n = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_ACP, 0, wide, -1, &text[0], n, nullptr, nullptr);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) Print("crt", i, argv[i]);
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return 2;
    for (int i = 1; i < count; ++i) Print("w32", i, Narrow(wide[i]));
    ::LocalFree(wide);
    return 0;
}
