// The command line another process of the build was started with, read from its
// process parameters, for tests that check how the library started a program
// it does not wait for.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

namespace zirovu::test {

// The child is a program of the same build, so its process parameters have
// this program's layout: PEB.ProcessParameters at 0x10 (0x20 in a 64-bit
// process), the CommandLine string at 0x40 (0x70).
#ifdef _WIN64
constexpr size_t kParametersOffset = 0x20, kCommandLineOffset = 0x70;
#else
constexpr size_t kParametersOffset = 0x10, kCommandLineOffset = 0x40;
#endif

// "" when it cannot be read. The process handle needs
// PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
inline std::string ProcessCommandLine(HANDLE process) {
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr) return std::string();
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process, 0 /* ProcessBasicInformation */, &basic, sizeof(basic), nullptr) != 0)
        return std::string();
    BYTE* parameters = nullptr;
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process,
                             reinterpret_cast<BYTE*>(basic.PebBaseAddress) + kParametersOffset,
                             &parameters, sizeof(parameters), &got))
        return std::string();
    UNICODE_STRING line{};
    if (!::ReadProcessMemory(process, parameters + kCommandLineOffset, &line, sizeof(line), &got))
        return std::string();
    std::vector<wchar_t> wide(line.Length / 2 + 1, L'\0');
    if (!::ReadProcessMemory(process, line.Buffer, wide.data(), line.Length, &got))
        return std::string();
    int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, &text[0], n, nullptr, nullptr);
    return text;
}

}  // namespace zirovu::test
