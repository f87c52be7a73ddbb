/*
 * Runs one core process for a test, with every wait bounded by a deadline. Start and Stop both
 * work through the control pipe, whose fixed name does not tell one core from another, so the
 * order of steps in Start matters.
 */
#include "RunningCore.h"

#include <cstdio>

#include "common/CoreContract.h"
#include "core/engine/ControlChannel.h"

namespace zirovu::test {

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    // Tested before the clock, so a zero timeout still gets one check, and a condition that turns
    // true during the last sleep counts.
    while (!condition()) {
        if (::GetTickCount64() >= end) return false;
        ::Sleep(20);
    }
    return true;
}

std::string RunningCore::Control(const std::string& command) {
    std::string reply;
    if (!core::ControlChannel::Send(command, &reply, core::kCorePipeName)) reply.clear();
    return reply;
}

bool RunningCore::Start(const std::string& json, std::string* why,
                        const std::vector<std::string>& args) {
    // Must come before the launch: an older core answering "ok" would otherwise satisfy the later
    // wait in place of the new one.
    if (!WaitUntil([] { return !Answers(); }, 10000)) {
        *why = "a core of an earlier test still answers";
        return false;
    }
    m_configPath = m_dir.File("core.json");
    FILE* f = std::fopen(m_configPath.c_str(), "wb");
    if (f == nullptr) {
        *why = "cannot write " + m_configPath;
        return false;
    }
    std::fputs(json.c_str(), f);
    // Closing flushes the buffered text, so the core reads a complete file.
    std::fclose(f);
    std::vector<std::string> all = {"--config", m_configPath, "--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    if (!m_process.Start(ChildProcess::SiblingProgram("zirovu-core.exe"), all,
                         ChildProcess::Environment({}))) {
        *why = "zirovu-core.exe did not start";
        return false;
    }
    // Set before the wait for an answer, so that Stop also ends a core that started but never
    // answered.
    m_started = true;
    if (!WaitUntil(Answers, 10000)) {
        *why = "zirovu-core did not answer within 10 s (exit " +
               std::to_string(m_process.WaitForExit(0)) + ")";
        return false;
    }
    return true;
}

void RunningCore::Stop() {
    if (!m_started) return;
    // Cleared first, so a second Stop, such as the destructor's, sends no "quit" to a core that
    // another test has started.
    m_started = false;
    Control("quit");
    if (m_process.WaitForExit(10000) < 0) m_process.Kill();
}

}  // namespace zirovu::test
