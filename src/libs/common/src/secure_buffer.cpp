/*
 * Holds bytes in memory from OpenSSL's secure allocator and wipes them before the memory is given
 * back. Blocks come from secureAllocate and end in CRYPTO_secure_clear_free, either in release or
 * when resize moves to a larger block. size_ counts the bytes in use and capacity_ those
 * allocated, so the final wipe covers the whole block even after a shrink.
 */
#include "common/secure_buffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Recorded by OpenSSL's allocator for its leak and error reports.
constexpr const char* kAllocationSite = "common/secure_buffer.h";

unsigned char* secureAllocate(std::size_t size, int line) {
    // Sizes are stored in 32 bits; a larger one would be truncated by the callers' casts.
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("SecureBuffer: size beyond 4 GiB");
    void* block = CRYPTO_secure_malloc(size, kAllocationSite, line);
    if (!block) throw std::bad_alloc();
    return static_cast<unsigned char*>(block);
}

}  // namespace

SecureBuffer::SecureBuffer(std::size_t size) {
    if (size == 0) return;
    data_ = secureAllocate(size, __LINE__);
    std::memset(data_, 0, size);
    size_ = capacity_ = static_cast<std::uint32_t>(size);
}

SecureBuffer::SecureBuffer(const void* bytes, std::size_t size) : SecureBuffer(size) {
    if (size) std::memcpy(data_, bytes, size);
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    // The source gives up its block, or both destructors would free it.
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

SecureBuffer::~SecureBuffer() { release(); }

void SecureBuffer::release() noexcept {
    if (data_) CRYPTO_secure_clear_free(data_, capacity_, kAllocationSite, __LINE__);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SecureBuffer::resize(std::size_t size) {
    if (capacity_ < size) {
        // The new block is exactly as large as asked: growing from 32 to 48 copies 32 bytes and
        // zeroes 16.
        unsigned char* block = secureAllocate(size, __LINE__);
        if (size_) std::memcpy(block, data_, size_);
        std::memset(block + size_, 0, size - size_);
        if (data_) CRYPTO_secure_clear_free(data_, capacity_, kAllocationSite, __LINE__);
        data_ = block;
        capacity_ = static_cast<std::uint32_t>(size);
    } else if (size > size_) {
        std::memset(data_ + size_, 0, size - size_);
    } else if (size < size_) {
        // Going from 32 to 20 wipes 12 bytes and leaves the capacity at 32.
        OPENSSL_cleanse(data_ + size, size_ - size);
    }
    size_ = static_cast<std::uint32_t>(size);
}

SecureBuffer SecureBuffer::concat(std::initializer_list<std::reference_wrapper<const SecureBuffer>> buffers) {
    // The explicit template argument selects the template; a plain call would pick this overload
    // again and recurse.
    return concat<std::initializer_list<std::reference_wrapper<const SecureBuffer>>>(buffers);
}

// The caller must have made room for from.size_ bytes at `at`; the result is where the next piece
// goes.
std::size_t SecureBuffer::copyIn(std::size_t at, const SecureBuffer& from) {
    if (from.size_) std::memcpy(data_ + at, from.data_, from.size_);
    return at + from.size_;
}

std::string SecureBuffer::toString() const {
    return data_ ? std::string(reinterpret_cast<const char*>(data_), size_) : std::string();
}
