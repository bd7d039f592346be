/*
 * Maps handle values to shared objects in one process-wide table guarded by a mutex.
 * RegisterHandle adds an entry, LookupHandle hands out a further reference, and CloseHandle
 * removes the entry and abandons the object.
 */
#include "platform/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zelvsc {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::uintptr_t next = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors
    return *table;
}

}  // namespace

KernelObject::~KernelObject() = default;

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    // Multiples of 4 starting at 4, as Windows does; never 0 or -1.
    table.next += 4;
    table.objects.emplace(table.next, std::move(object));
    return reinterpret_cast<HANDLE>(table.next);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The caller shares ownership, so the object stays alive even if another thread closes the
    // handle meanwhile.
    return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace zelvsc

BOOL CloseHandle(HANDLE handle) {
    // Declared outside the locked block so that Abandon, and the destructor if this was the last
    // reference, run with the mutex released and may use the table themselves.
    std::shared_ptr<zelvsc::KernelObject> object;
    {
        zelvsc::HandleTable& table = zelvsc::Table();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it != table.objects.end()) {
            object = std::move(it->second);
            table.objects.erase(it);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Abandon();
    return TRUE;
}
