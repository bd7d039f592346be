#pragma once
// The process's handle table: every HANDLE our platform layers give out
// (device handles, events) is a number in this table that refers to a
// kernel-object stand-in. A handle that is not in the table, or was closed,
// is refused with ERROR_INVALID_HANDLE instead of being dereferenced.

#include <memory>

#include "platform/wintypes.h"

namespace zelvsc {

class KernelObject {
public:
    virtual ~KernelObject();
    // Called once when the handle is closed, while other threads may still
    // hold a reference (for instance one blocked in a read): wake them up.
    virtual void Abandon() {}
};

// Enters the object and gives its new handle (never null, never
// INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind a live handle, or null.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace zelvsc

// Closes any handle of the table. FALSE with ERROR_INVALID_HANDLE for a
// handle that is not open.
BOOL CloseHandle(HANDLE handle);
