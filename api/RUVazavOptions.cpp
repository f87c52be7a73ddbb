// APISetOption and APIGetOption: per-channel settings chosen by a command
// number. Commands 1 and 2 are stored numbers, 3 and 4 the windows told of
// received data and of status, 101 to 103 the window of one trap type each.
// Options live only in the channel: nothing is sent to the core service.
//
// The two numbers are 32-bit values in every build. A window is an HWND as
// the caller's program has it: 4 bytes in a 32-bit build, 8 in a 64-bit one,
// so that a 64-bit caller's window is stored whole (VQXSetOption reads, and
// VQXGetOption writes, sizeof(HWND) bytes for commands 3, 4 and 101-103).
//
// Both run wholly under the table lock, which also guards the option fields;
// the trap-window commands take the channel's trap lock inside it.
#include <cstring>

#include "RUVazav.h"
#include "include/zIROVU.h"

namespace zirovu {

namespace {

constexpr int32_t kNumberSize = 4;
constexpr int32_t kWindowSize = static_cast<int32_t>(sizeof(HWND));

bool IsTrapWindowCommand(int32_t command) {
    return command >= QXTRAP_TYPE_FIRST && command <= QXTRAP_TYPE_LAST;
}

// The library makes no test of window handles: they are kept as given.
HWND ReadWindow(const void* value) {
    HWND window;
    std::memcpy(&window, value, sizeof(window));
    return window;
}

uint32_t ReadValue(const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof(v));
    return v;
}

}  // namespace

int32_t RUVazav::APISetOption(int32_t handle, int32_t command, const void* value) {
    if (value == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;

    switch (command) {
        case QXOPT_VALUE1:
            channel->m_nOption1 = ReadValue(value);
            return 0;
        case QXOPT_VALUE2:
            channel->m_nOption2 = ReadValue(value);
            return 0;
        case QXOPT_RECEIVE_WINDOW:
            channel->m_hReceiveWnd = ReadWindow(value);
            return 0;
        case QXOPT_STATUS_WINDOW:
            channel->m_hStatusWnd = ReadWindow(value);
            return 0;
        default:
            break;
    }
    if (!IsTrapWindowCommand(command)) return QXER_COMMAND;

    QXTRAPWINDOWSETTING setting;
    std::memcpy(&setting, value, sizeof(setting));
    HWND window = setting.enable == 1 ? setting.hwnd : nullptr;
    return channel->SetTrapWindow(static_cast<uint32_t>(command), window);
}

int32_t RUVazav::APIGetOption(int32_t handle, int32_t command, void* buffer, int32_t* length) {
    if (length == nullptr) return QXER_PARAMETER;
    if (!IsInitialized()) return QXER_NOT_INITIALIZED;

    CScopedLock tableLock(m_csChannels);
    CChannelPtr channel;
    if (!FindChannel(handle, &channel)) return QXER_HANDLE;

    // Commands 1 and 2 give a number, every other command a window.
    uint32_t number = 0;
    HWND window = nullptr;
    bool isNumber = false;
    switch (command) {
        case QXOPT_VALUE1:
            number = channel->m_nOption1;
            isNumber = true;
            break;
        case QXOPT_VALUE2:
            number = channel->m_nOption2;
            isNumber = true;
            break;
        case QXOPT_RECEIVE_WINDOW:
            window = channel->m_hReceiveWnd;
            break;
        case QXOPT_STATUS_WINDOW:
            window = channel->m_hStatusWnd;
            break;
        default: {
            if (!IsTrapWindowCommand(command)) return QXER_COMMAND;
            int32_t error = 0;
            window = channel->GetTrapWindow(static_cast<uint32_t>(command), &error);
            if (error != 0) return error;
            break;
        }
    }

    const int32_t size = isNumber ? kNumberSize : kWindowSize;
    if (*length < size) {
        *length = size;
        return QXER_BUFFER_SIZE;
    }
    if (buffer == nullptr) return QXER_PARAMETER;
    if (isNumber)
        std::memcpy(buffer, &number, sizeof(number));
    else
        std::memcpy(buffer, &window, sizeof(window));
    return 0;
}

}  // namespace zirovu
