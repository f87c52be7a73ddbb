// Runs a program as on a machine where the core service is not installed:
// the "SOFTWARE\VARNO\zIROVU\vQXSvc" key is removed for the run and put back
// afterwards. With --plain-core EXE the key then names EXE as a core service
// installed as a plain executable (Path, no Service), which the library
// starts itself: the package's simulator, as a user sets it up. Exits with
// the program's exit code (or 90 when it cannot be run, 91 when the key
// cannot be set).
//
//   without_core_service.exe [--plain-core EXE] <program> [arguments...]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RegistryFixture.h"

namespace {

std::string Quoted(const char* arg) {
    std::string s = arg;
    if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
    return "\"" + s + "\"";
}

long Run(int argc, char** argv) {
    std::string commandLine = Quoted(argv[1]);
    for (int i = 2; i < argc; ++i) commandLine += " " + Quoted(argv[i]);
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(argv[1], cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        std::fprintf(stderr, "cannot run %s (error %lu)\n", argv[1], GetLastError());
        return 90;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 90;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<long>(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::string plainCore;
    if (argc >= 3 && std::string(argv[1]) == "--plain-core") {
        plainCore = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: without_core_service [--plain-core EXE] <program> [arguments...]\n");
        return 90;
    }
    const char* const key = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
    zirovu::test::RegistrySettings registry;
    if (!registry.DeleteKey(key)) {
        std::fprintf(stderr, "cannot remove the vQXSvc key\n");
        return 91;
    }
    if (!plainCore.empty() && !registry.SetString(key, "Path", plainCore)) {
        std::fprintf(stderr, "cannot write the vQXSvc key\n");
        return 91;
    }
    long code = Run(argc, argv);
    std::fflush(stdout);
    return static_cast<int>(code);
}
