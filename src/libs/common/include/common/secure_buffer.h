// SecureBuffer: bytes of key material and decrypted secrets on OpenSSL's secure heap,
// cleared before the memory is given back. Movable, not copyable: a copy would be a
// second place to wipe. When the program has not set up the secure heap, OpenSSL's
// allocator falls back to its normal heap and the buffer still clears its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class SecureBuffer {
 public:
    SecureBuffer() = default;
    // `size` zero bytes (no allocation for 0). std::bad_alloc when the heap is full.
    explicit SecureBuffer(std::size_t size);
    // A copy of `size` bytes at `bytes`.
    SecureBuffer(const void* bytes, std::size_t size);
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    ~SecureBuffer();

    // Growing beyond the capacity moves the bytes to a new block (the old one is
    // wiped); growing within it zero-fills; shrinking cleanses the bytes given up.
    // The capacity never shrinks.
    void resize(std::size_t size);

    // The bytes of all `buffers`, in order, in one new buffer (none allocated for 0 bytes).
    static SecureBuffer concat(std::initializer_list<std::reference_wrapper<const SecureBuffer>> buffers);
    template <class Range>
    static SecureBuffer concat(const Range& buffers) {
        std::size_t total = 0;
        for (const SecureBuffer& b : buffers) total += b.size();
        SecureBuffer result(total);
        std::size_t at = 0;
        for (const SecureBuffer& b : buffers) at = result.copyIn(at, b);
        return result;
    }

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    unsigned char& operator[](std::size_t i) { return data_[i]; }
    const unsigned char& operator[](std::size_t i) const { return data_[i]; }
    const unsigned char* begin() const { return data_; }
    const unsigned char* end() const { return data_ + size_; }
    // The bytes as an ordinary string: the copy is no longer on the secure heap.
    std::string toString() const;

 private:
    std::size_t copyIn(std::size_t at, const SecureBuffer& from);
    void release() noexcept;

    unsigned char* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};
