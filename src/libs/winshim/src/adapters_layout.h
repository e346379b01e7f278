// Internal: laying IP Helper records out in a caller's buffer.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "winshim/support/adapter_records.h"

namespace winshim::detail {

// Lays records out in a caller's buffer: a first pass without a buffer measures, a
// second pass writes. Offsets are aligned from the buffer's start.
class Bump {
 public:
    explicit Bump(void* base) : base_(static_cast<char*>(base)) {}
    template <typename T>
    T* take(std::size_t count = 1) {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T* p = base_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
        if (p) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
        used_ += sizeof(T) * count;
        return p;
    }
    std::size_t used() const { return used_; }

 private:
    char* base_;
    std::size_t used_ = 0;
};

void layoutAdaptersInfo(Bump& bump, const std::vector<NetworkAdapter>& adapters);
void layoutAdapterAddresses(Bump& bump, const std::vector<NetworkAdapter>& adapters);

}  // namespace winshim::detail
