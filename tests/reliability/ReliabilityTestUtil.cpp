/*
 * Gives the reliability tests their tools: a watchdog thread, builders for packets and transport
 * records, polling waits, handle listings and direct access to a receiver's mailbox. PacketBytes
 * appends fields in order and checks nothing, so a test can build a packet that contradicts
 * itself; TransportRecord puts a header in front of such bytes, and own_mailbox::WriteRecord
 * delivers the result. The watchdog shares its step text with the test thread under a critical
 * section.
 */
#include "ReliabilityTestUtil.h"

#include <cstdio>
#include <cstring>

#include "CMailbox.h"
#include "SvcCheck.h"

namespace zirovu::test {

// ---- TestWatchdog ----------------------------------------------------------

TestWatchdog::TestWatchdog(std::string what, DWORD seconds)
    : m_what(std::move(what)), m_ms(seconds * 1000) {
    ::InitializeCriticalSection(&m_cs);
    // Manual reset and not signalled at first: once the destructor sets it, it stays set, even if
    // the thread has not begun to wait.
    m_done.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The thread uses the members through this, so it is started last, after the critical section
    // and the event exist.
    m_thread.Set(::CreateThread(nullptr, 0, &TestWatchdog::Run, this, 0, nullptr));
}

// The thread must have ended before the critical section is deleted and the members go, hence the
// wait without a time limit.
TestWatchdog::~TestWatchdog() {
    ::SetEvent(m_done.Get());
    if (m_thread) ::WaitForSingleObject(m_thread.Get(), INFINITE);
    ::DeleteCriticalSection(&m_cs);
}

void TestWatchdog::Step(const std::string& step) {
    ::EnterCriticalSection(&m_cs);
    // The watchdog thread may copy this string at the same moment, so it is written under the
    // lock.
    m_step = step;
    ::LeaveCriticalSection(&m_cs);
}

DWORD WINAPI TestWatchdog::Run(void* self) {
    auto* w = static_cast<TestWatchdog*>(self);
    // Any result but a time-out ends the thread quietly. For a limit of 75 seconds the wait is
    // 75000 ms.
    if (::WaitForSingleObject(w->m_done.Get(), w->m_ms) != WAIT_TIMEOUT) return 0;
    ::EnterCriticalSection(&w->m_cs);
    std::string step = w->m_step;
    ::LeaveCriticalSection(&w->m_cs);
    std::fprintf(stderr,
                 "\nWATCHDOG: %s still running after %lu s (step: %s); ending the process\n",
                 w->m_what.c_str(), w->m_ms / 1000, step.empty() ? "-" : step.c_str());
    // TerminateProcess does not flush the C streams, so the message and the test output so far are
    // flushed by hand.
    std::fflush(stderr);
    std::fflush(stdout);
    // Not ExitProcess: a hung thread may hold a lock that the exit needs.
    ::TerminateProcess(::GetCurrentProcess(), 0xDEAD);
    return 0;
}

// ---- PacketBytes -------------------------------------------------------------

PacketBytes& PacketBytes::U32(uint32_t v) {
    // Lowest byte first: 0x10030004 becomes 04 00 03 10.
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

PacketBytes& PacketBytes::Raw(const std::vector<uint8_t>& bytes) {
    // Byte by byte, like U32: GCC 12 sees a false out-of-bounds copy in
    // vector::insert after a short vector's end (x86_64, -O2).
    for (uint8_t byte : bytes) m_bytes.push_back(byte);
    return *this;
}

PacketBytes& PacketBytes::Text(const std::string& text) {
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_bytes.push_back(0);
    return *this;
}

PacketBytes& PacketBytes::Name16(const std::string& name) {
    // Shorter names are padded with zeros and longer ones cut. A name of 16 characters or more
    // ends up without a terminator.
    for (size_t i = 0; i < 16; ++i)
        m_bytes.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    return *this;
}

PacketBytes& PacketBytes::Fill(size_t n, uint8_t value) {
    m_bytes.insert(m_bytes.end(), n, value);
    return *this;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "-";
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        // High half first, so 0x1f gives "1f".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (condition()) return true;
        // The condition is tried at least once, even with a time-out of 0. The unsigned difference
        // stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(5);
    }
}

bool WaitForTrace(const TraceCapture& trace, const std::string& part, DWORD timeoutMs) {
    return WaitFor([&] { return trace.Contains(part); }, timeoutMs);
}

DWORD OpenHandleCount() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
    // Used when the system call fails or reports 0. This count covers only the range that
    // OpenHandleValues probes.
    return static_cast<DWORD>(OpenHandleValues().size());
}

std::vector<ULONG_PTR> OpenHandleValues() {
    std::vector<ULONG_PTR> values;
    // Handle values are multiples of four, so this tries 4095 candidates. Handles of 0x4000 and
    // above are not listed.
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        DWORD flags;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            values.push_back(value);
    }
    return values;
}

std::string DescribeHandle(ULONG_PTR value) {
    // NtQueryObject: class 1 is the name, class 2 the type; both answer a
    // UNICODE_STRING at the start of the buffer.
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static QueryObject query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    auto text = [&](int infoClass) -> std::string {
        if (query == nullptr) return "?";
        alignas(8) unsigned char buffer[1024] = {};
        ULONG got = 0;
        // A negative status is a failure. Two bytes of the zeroed buffer are kept out of the size
        // passed.
        if (query(reinterpret_cast<HANDLE>(value), infoClass, buffer, sizeof(buffer) - 2, &got) < 0)
            return "?";
        struct Unicode {
            USHORT length;
            USHORT maximum;
            wchar_t* chars;
        };
        const Unicode* u = reinterpret_cast<const Unicode*>(buffer);
        if (u->chars == nullptr || u->length == 0) return "";
        std::string out;
        // The length field counts bytes and a character takes two. Characters outside ASCII become
        // '?'.
        for (USHORT i = 0; i < u->length / 2; ++i)
            out += u->chars[i] < 128 ? static_cast<char>(u->chars[i]) : '?';
        return out;
    };
    char head[32];
    std::snprintf(head, sizeof(head), "%#lx ", static_cast<unsigned long>(value));
    return head + text(2) + " " + text(1);
}

// ---- the own mailbox ----------------------------------------------------------

namespace own_mailbox {

bool WriteRecord(const std::string& receiver, const std::vector<uint8_t>& record) {
    CMailbox box;
    if (box.OpenForDelivery(MakeReceiverName(receiver.c_str()).c_str(), NAME_SHARED) != MAILBOX_OK)
        return false;
    return box.Write(record.data(), static_cast<uint32_t>(record.size())) == MAILBOX_OK;
}

// Runs the callback on the live segment under the mailbox's mutex. It returns false, with nothing
// changed, when the mailbox cannot be opened or the mutex is not obtained.
bool Scribble(const std::string& receiver,
              const std::function<void(uint8_t* view, uint32_t total)>& scribble, bool wake) {
    CMailbox box;
    if (box.Open(MakeReceiverName(receiver.c_str()).c_str(), NAME_SHARED) != MAILBOX_OK)
        return false;
    {
        MutexGuard lock = box.Lock();
        if (!lock.IsHeld()) return false;
        scribble(box.View(), box.Total());
        // Signalled only after the callback has finished, so a woken owner finds the complete
        // pattern.
        if (wake) ::SetEvent(box.EventHandle());
    }
    return true;
}

}  // namespace own_mailbox

bool MutexHolder::Start(const std::string& mode, const std::string& receiver) {
    static LONG counter = 0;
    // The process id and a counter make the name unique, so an event of another test process or an
    // earlier Start cannot be mistaken for this one.
    const std::string readyName = "Local\\zirovu-rel-peer-" +
                                  std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(::InterlockedIncrement(&counter));
    ScopedHandle ready(::CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
    if (!ready) return false;
    bool started =
        m_child.Start(ChildProcess::SiblingProgram("reliability_peer.exe"),
                      {mode, receiver, readyName, std::to_string(::GetCurrentProcessId())},
                      ChildProcess::Environment({}));
    // True only if the child has also set the event within 10 seconds. After a time-out the child
    // may still be running.
    return started && ::WaitForSingleObject(ready.Get(), 10000) == WAIT_OBJECT_0;
}

void MutexHolder::Kill() {
    m_child.Kill();
}

std::vector<uint8_t> TransportRecord(uint32_t kind, const std::string& from, uint32_t id,
                                     uint32_t lengthField, const std::vector<uint8_t>& data) {
    PacketBytes b;
    b.U32(kind);
    std::vector<uint8_t> name(32, 0);
    // Copies at most 32 bytes. A name of that length fills the field and leaves no terminator,
    // which one of the tests relies on.
    std::memcpy(name.data(), from.data(), from.size() < 32 ? from.size() : 32);
    // The length field is the caller's number and is not derived from data, so the two can
    // disagree.
    b.Raw(name).U32(id).U32(lengthField).Raw(data);
    return b.Get();
}

}  // namespace zirovu::test
