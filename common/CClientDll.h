// CClientDll: the client side of the connection with the core service and
// the base of the API object. It owns the requester through which every
// request goes, the configuration values, the init lock that guards the
// initialisation count and the channel-table lock of the API operations.
//
// Thread safety: every public method may be called from any thread.
// APIInitilaize and APIRelease hold the init lock for their whole run, so
// IsInitialized (and with it every export) waits while a connection attempt
// retries. The requester callback takes neither lock.
#pragma once

#include <cstdint>

#include "CRequester.h"
#include "KernelObjects.h"

namespace zirovu {

class CClientDll {
  public:
    CClientDll();
    virtual ~CClientDll();
    CClientDll(const CClientDll&) = delete;
    CClientDll& operator=(const CClientDll&) = delete;

    // Loads the configuration and creates the requester. Returns m_bCreated.
    bool Create();
    // Closes the requester and clears the created flag.
    virtual void Close();
    // Reads the registry settings (once, from Create).
    virtual void LoadConfiguration();
    // Closes every channel and empties the answer buffers.
    virtual void ReleaseAPIResources() = 0;
    // The client identity sent in the initialise request.
    virtual const char* GetClientName() const = 0;
    // Receives every callback of the requester (HandlerKind, record).
    virtual int32_t HandleMessage(int32_t kind, void* record) = 0;

    // Returns true iff a successful APIInitilaize has not been released.
    bool IsInitialized();
    int32_t APIInitilaize();
    int32_t APIRelease();

    // One connection attempt; *canRetry tells whether another may help.
    int32_t TryToInitialize(bool* canRetry);
    // Returns true iff the core service is an automatic-start Windows
    // service and the system started recently enough for it to be starting.
    bool IsCoreAutoStarting();

    CRequester& Requester() { return m_requester; }
    bool IsCreated() const { return m_bCreated; }

    uint32_t RequestTimeoutShort() const { return m_nRequestTimeoutShort; }
    uint32_t RequestTimeoutLong() const { return m_nRequestTimeoutLong; }
    uint32_t InitRetryTimeout() const { return m_nInitRetryTimeout; }
    uint32_t CoreStartTimeout() const { return m_nCoreStartTimeout; }
    uint32_t CoreBootableTimeout() const { return m_nCoreBootableTimeout; }
    uint32_t CoreAutoStartRange() const { return m_nCoreAutoStartRange; }
    uint32_t MaxTrapCount() const { return m_nMaxTrapCount; }
    uint32_t MaxTrapTime() const { return m_nMaxTrapTime; }

  protected:
    bool m_bCreated = false;
    int32_t m_nInitCount = 0;
    CCriticalSection m_csInit;
    uint32_t m_nInitRetryTimeout = 0;
    uint32_t m_nCoreStartTimeout = 0;
    uint32_t m_nCoreBootableTimeout = 0;
    uint32_t m_nCoreAutoStartRange = 0;
    CRequester m_requester;
    CCriticalSection m_csChannels;
    uint32_t m_nRequestTimeoutShort = 0;
    uint32_t m_nRequestTimeoutLong = 0;
    uint32_t m_nMaxTrapCount = 0;
    uint32_t m_nMaxTrapTime = 0;

  private:
    static int32_t RequesterCallback(int32_t kind, void* record, void* context);
};

}  // namespace zirovu
