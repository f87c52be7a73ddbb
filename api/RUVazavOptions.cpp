// APISetOption and APIGetOption: per-channel settings chosen by a command
// number. Commands 1 and 2 are stored numbers, 3 and 4 the windows told of
// received data and of status, 101 to 103 the window of one trap type each.
// Options live only in the channel: nothing is sent to the core service.
//
// Both run wholly under the table lock, which also guards the option fields;
// the trap-window commands take the channel's trap lock inside it.
#include <cstring>

#include "RUVazav.h"
#include "SizeProtocol.h"
#include "include/zIROVU.h"

namespace zirovu {

namespace {

constexpr int32_t kOptionValueSize = 4;

bool IsTrapWindowCommand(int32_t command) {
    return command >= QXTRAP_TYPE_FIRST && command <= QXTRAP_TYPE_LAST;
}

// Window handles travel as 32-bit values; the library makes no test of them.
HWND WindowFromValue(uint32_t value) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

uint32_t ValueFromWindow(HWND window) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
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
            channel->m_hReceiveWnd = WindowFromValue(ReadValue(value));
            return 0;
        case QXOPT_STATUS_WINDOW:
            channel->m_hStatusWnd = WindowFromValue(ReadValue(value));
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

    uint32_t value = 0;
    switch (command) {
        case QXOPT_VALUE1:
            value = channel->m_nOption1;
            break;
        case QXOPT_VALUE2:
            value = channel->m_nOption2;
            break;
        case QXOPT_RECEIVE_WINDOW:
            value = ValueFromWindow(channel->m_hReceiveWnd);
            break;
        case QXOPT_STATUS_WINDOW:
            value = ValueFromWindow(channel->m_hStatusWnd);
            break;
        default: {
            if (!IsTrapWindowCommand(command)) return QXER_COMMAND;
            int32_t error = 0;
            HWND window = channel->GetTrapWindow(static_cast<uint32_t>(command), &error);
            if (error != 0) return error;
            value = ValueFromWindow(window);
            break;
        }
    }

    return CopyOut(&value, kOptionValueSize, buffer, length);
}

}  // namespace zirovu
