#pragma once
// Events in the Win32 manner, on a mutex and a condition variable.
//
// ManualResetEvent is the RAII form. CreateEventW gives the same object as a
// HANDLE for code written against the Win32 calls; close it with CloseHandle.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/handles.h"
#include "platform/wintypes.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

namespace zelvsc {

// An event that stays signalled until reset (or, when made auto-reset, until
// one waiter has been released by it).
class Event : public KernelObject {
public:
    explicit Event(bool manualReset = true, bool initiallySignalled = false)
        : m_manualReset(manualReset), m_signalled(initiallySignalled) {}

    void Set();
    void Reset();
    bool IsSet() const;
    // WAIT_OBJECT_0 when the event is (or becomes) signalled within
    // timeoutMs milliseconds, WAIT_TIMEOUT otherwise; INFINITE waits forever.
    DWORD Wait(DWORD timeoutMs = INFINITE);

private:
    const bool m_manualReset;
    bool m_signalled;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

class ManualResetEvent : public Event {
public:
    explicit ManualResetEvent(bool initiallySignalled = false) : Event(true, initiallySignalled) {}
};

}  // namespace zelvsc

// Names are not supported: a non-null name gives null with ERROR_NOT_SUPPORTED.
HANDLE CreateEventW(LPVOID securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
inline HANDLE CreateEvent(LPVOID securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return CreateEventW(securityAttributes, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_FAILED with ERROR_INVALID_HANDLE for anything but an event handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
