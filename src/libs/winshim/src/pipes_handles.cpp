// The handle table: every handle the layer gives out names one shared object, released
// when the handle is closed and the last call using it has returned. File handles are
// bare descriptors above a tag and need no table.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "winshim/lasterror.h"
#include "winshim/pipes.h"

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

int taggedFileDescriptor(HANDLE handle) {
    auto value = reinterpret_cast<std::intptr_t>(handle);
    if (value < kFileHandleTag || value > kFileHandleTag + INT_MAX / 2) return -1;
    return static_cast<int>(value - kFileHandleTag);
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
    if (int fd = winshim::detail::taggedFileDescriptor(hObject); fd >= 0) {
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
        if (winshim::detail::closePlainFile) return winshim::detail::closePlainFile(hObject);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset();  // outside the lock: releasing may close a socket
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
