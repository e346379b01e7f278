// Internal: the handle table. Every handle of a kernel object (a pipe, a named mutex)
// names one shared object, released when its handle is closed and the last call using it
// has returned. File handles need no table (file_handles.h).
#pragma once

#include <memory>

#include "winshim/types.h"

namespace winshim::detail {

// One object behind a handle. Facilities derive from it.
struct KernelObject {
    virtual ~KernelObject() = default;
    // What kind of object it is, to count the live handles of a kind.
    virtual const char* kind() const = 0;
    // ReadFile and WriteFile on the handle (*done already 0); an object that is no stream
    // refuses them with ERROR_INVALID_HANDLE.
    virtual BOOL read(void* buffer, DWORD size, DWORD* done);
    virtual BOOL write(const void* data, DWORD size, DWORD* done);
};

// Enters an object into the handle table and returns its new handle.
HANDLE registerHandle(std::shared_ptr<KernelObject> object);
// The object of a live handle, or null.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// How many live handles of that kind this process holds.
long liveHandles(const char* kind);

}  // namespace winshim::detail
