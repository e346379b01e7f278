// The handle table and CloseHandle. Handles of kernel objects name shared objects in the
// table; file handles are bare descriptors above a tag and are closed without it.
#include "handle_table.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "file_handles.h"
#include "winshim/handles.h"
#include "winshim/lasterror.h"

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<winshim::detail::KernelObject>> objects;
    // Handles are never reused within a process, so a stale handle never names a new object.
    std::uintptr_t next = 0x1000;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // outlives static destructors of callers
    return *t;
}

}  // namespace

namespace winshim::detail {

BOOL KernelObject::read(void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::write(const void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HANDLE registerHandle(std::shared_ptr<KernelObject> object) {
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

long liveHandles(const char* kind) {
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    long count = 0;
    for (const auto& entry : t.objects)
        if (std::strcmp(entry.second->kind(), kind) == 0) ++count;
    return count;
}

}  // namespace winshim::detail

BOOL CloseHandle(HANDLE hObject) {
    // Files first, without a lock: a crash filter closes its dump file this way.
    if (int fd = winshim::detail::fileDescriptorOf(hObject); fd >= 0) {
        if (::close(fd) != 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    std::shared_ptr<winshim::detail::KernelObject> object;
    {
        auto& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it != t.objects.end()) {
            object = std::move(it->second);
            t.objects.erase(it);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset();  // outside the lock: releasing may close a socket
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
