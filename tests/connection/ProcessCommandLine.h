// The command line another (32-bit) process was started with, read from its
// process parameters, for tests that check how the library started a program
// it does not wait for.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

namespace zirovu::test {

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
    // 32-bit layouts: PEB.ProcessParameters at 0x10, CommandLine at 0x40.
    DWORD parameters = 0;
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<BYTE*>(basic.PebBaseAddress) + 0x10,
                             &parameters, sizeof(parameters), &got))
        return std::string();
    struct {
        USHORT length;
        USHORT maximum;
        DWORD buffer;
    } line{};
    if (!::ReadProcessMemory(process, reinterpret_cast<void*>(parameters + 0x40), &line,
                             sizeof(line), &got))
        return std::string();
    std::vector<wchar_t> wide(line.length / 2 + 1, L'\0');
    if (!::ReadProcessMemory(process, reinterpret_cast<void*>(line.buffer), wide.data(),
                             line.length, &got))
        return std::string();
    int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, &text[0], n, nullptr, nullptr);
    return text;
}

}  // namespace zirovu::test
