/*
 * Checks a byte buffer that owns its storage: how size and capacity change on resize, what a move
 * leaves behind, how pieces are joined, and where the bytes live before and after OpenSSL's secure
 * heap is set up. It also checks a SHA-256 digest delivered in such a buffer. Inputs go in as text
 * through fromText and mostly come back through toString. The last test changes process-wide
 * OpenSSL state, so it has to release its buffers before it shuts the heap down.
 */
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/secure_buffer.h"
#include "common/sha256_secure.h"

namespace {

SecureBuffer fromText(const std::string& text) { return SecureBuffer(text.data(), text.size()); }

TEST(SecureBuffer, ResizeKeepsCapacityAndCleansWhatItGivesUp) {
    SecureBuffer buffer = fromText("0123456789");
    buffer.resize(4);
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer.capacity(), 10u);
    EXPECT_EQ(buffer.toString(), "0123");
    // Bytes 4 to 9 lie past size() but still inside the block of 10, so reading them shows that
    // they were wiped and not merely hidden.
    for (size_t i = 4; i < 10; ++i) EXPECT_EQ(buffer.data()[i], 0) << i;

    buffer.resize(7);  // within the capacity: the new bytes are zero
    EXPECT_EQ(buffer.toString(), std::string("0123\0\0\0", 7));
    EXPECT_EQ(buffer.capacity(), 10u);

    buffer.resize(32);  // beyond it: moved to a bigger block, bytes kept
    EXPECT_EQ(buffer.capacity(), 32u);
    EXPECT_EQ(buffer.toString().substr(0, 4), "0123");
    EXPECT_EQ(buffer.toString().substr(4), std::string(28, '\0'));

    SecureBuffer empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    empty.resize(0);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(SecureBuffer, MoveLeavesTheSourceEmpty) {
    SecureBuffer source = fromText("secret");
    const unsigned char* block = source.data();
    SecureBuffer target(std::move(source));
    // The same address proves that the block changed hands and its bytes were not copied.
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.capacity(), 0u);

    SecureBuffer other = fromText("x");
    other = std::move(target);
    EXPECT_EQ(other.toString(), "secret");
    EXPECT_EQ(target.capacity(), 0u);
}

TEST(SecureBuffer, ConcatJoinsInOrder) {
    const SecureBuffer a = fromText("ab"), none, c = fromText("cde");
    EXPECT_EQ(SecureBuffer::concat({a, none, c, a}).toString(), "abcdeab");
    const SecureBuffer nothing = SecureBuffer::concat({none, none});
    EXPECT_EQ(nothing.size(), 0u);
    EXPECT_EQ(nothing.data(), nullptr);
    std::vector<SecureBuffer> parts;
    parts.push_back(fromText("x"));
    parts.push_back(fromText("yz"));
    EXPECT_EQ(SecureBuffer::concat(parts).toString(), "xyz");
}

TEST(SecureBuffer, Sha256OfKnownInput) {
    const SecureBuffer digest = sha256Secure("abc", 3);
    ASSERT_EQ(digest.size(), 32u);
    // The well-known digest of the three bytes "abc"; the length passed above is 3, so the
    // literal's closing zero is not hashed.
    static const unsigned char expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                               0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                               0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(std::memcmp(digest.data(), expected, 32), 0);
}

TEST(SecureBuffer, LivesOnTheSecureHeapOnceTheProgramSetsItUp) {
    // Before the heap exists OpenSSL falls back to its normal heap; the buffer works the same.
    {
        SecureBuffer early = fromText("before");
        EXPECT_FALSE(CRYPTO_secure_allocated(early.data()));
        EXPECT_EQ(early.toString(), "before");
    }
    // A result of 2 would mean that the heap works but its memory could not be fully protected, so
    // only 1 will do.
    ASSERT_EQ(CRYPTO_secure_malloc_init(64 * 1024, 32), 1);
    {
        SecureBuffer buffer = fromText("on the secure heap");
        EXPECT_TRUE(CRYPTO_secure_allocated(buffer.data()));
        // 2000 bytes exceed the capacity of 18, so this moves to a new block, which must come from
        // the secure heap too.
        buffer.resize(2000);
        EXPECT_TRUE(CRYPTO_secure_allocated(buffer.data()));
        EXPECT_EQ(buffer.toString().substr(0, 18), "on the secure heap");
        // A request the secure heap cannot hold is a bad_alloc, never a silent fallback.
        EXPECT_THROW(SecureBuffer(128 * 1024), std::bad_alloc);
    }
    // OpenSSL refuses to shut the secure heap down while any of it is in use, hence the inner
    // scope that ends the buffer first.
    EXPECT_EQ(CRYPTO_secure_used(), 0u);  // everything given back
    CRYPTO_secure_malloc_done();
}

}  // namespace
