/*
 * Implements events as a flag guarded by a mutex, with a condition variable to wake waiters. The
 * Win32 functions at the end turn a HANDLE into its Event and pass the call on, setting the last
 * error when that fails.
 */
#include "platform/sync.h"

#include <memory>

namespace zelvsc {

void Event::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    // An auto-reset event releases a single waiter, so waking more would be wasted.
    if (m_manualReset) m_changed.notify_all();
    else m_changed.notify_one();
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

DWORD Event::Wait(DWORD timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (timeoutMs == INFINITE) {
        // Testing the flag covers spurious wake-ups and a Set that came before the wait.
        m_changed.wait(lock, [this] { return m_signalled; });
    } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; })) {
        return WAIT_TIMEOUT;
    }
    // Still under the lock, so no second waiter can take the same signal.
    if (!m_manualReset) m_signalled = false;
    return WAIT_OBJECT_0;
}

}  // namespace zelvsc

HANDLE CreateEventW(LPVOID, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return zelvsc::RegisterHandle(std::make_shared<zelvsc::Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto object = zelvsc::LookupHandleAs<zelvsc::Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = zelvsc::LookupHandleAs<zelvsc::Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    auto object = zelvsc::LookupHandleAs<zelvsc::Event>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(timeoutMs);
}
