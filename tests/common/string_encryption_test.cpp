/*
 * Tests passphrase encryption of strings, alone and against the openssl command-line tool, and
 * Base64 decoding. encryptString returns the salt followed by the ciphertext; the decrypt calls
 * are told by an offset and a length where the salt lies, and take the ciphertext from behind it.
 * The same calls therefore read the bare layout (offset 0) and the tool's layout, which puts an
 * 8-byte "Salted__" header in front (offset 8). The iteration count of 1 matches what the tool
 * does by default, so the two sides derive the same key.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/base64.h"
#include "common/string_encryption.h"
#include "testsupport/HexText.h"

namespace {

const std::string kPassphrase = "correct horse battery staple";
// Must not contain a zero byte: the string is built from a literal and would end there. The last
// four bytes have the top bit set, which exercises signed char handling.
const std::string kSalt = "\x01\x02\x03\x04\xA5\xB6\xC7\xD8";

// Runs a shell command with `input` on its standard input; returns its standard output.
std::string run(const std::string& command, const std::string& input, int* status) {
    // The process id keeps test programs running side by side apart. Calls within one process
    // share the two names, so they must not overlap.
    const auto folder = std::filesystem::temp_directory_path();
    const std::string in = (folder / ("enc-in-" + std::to_string(::getpid()))).string();
    const std::string out = (folder / ("enc-out-" + std::to_string(::getpid()))).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(in, std::ios::binary) << input;
    *status = std::system((command + " < " + in + " > " + out + " 2>/dev/null").c_str());
    std::stringstream result;
    result << std::ifstream(out, std::ios::binary).rdbuf();
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return result.str();
}

TEST(StringEncryption, RoundTripWithTheSaltInFront) {
    // The lengths 0, 1, 15 and 16 surround the 16-byte cipher block. The last text has a zero byte
    // in the middle, so its length of 42 is given explicitly.
    for (const std::string& plain : {std::string(), std::string("a"), std::string(15, 'x'), std::string(16, 'y'),
                                     std::string("api.example.org;192.0.2.1;2001:db8::1\0tail", 42)}) {
        const std::string data = encryptString(kPassphrase, plain, kSalt, 1);
        ASSERT_EQ(data.substr(0, 8), kSalt);
        EXPECT_EQ((data.size() - 8) % 16, 0u);
        // Padding adds 1 to 16 bytes, so the ciphertext is always longer than the text: 15 bytes
        // become 16, 16 become 32, and the empty string becomes 16.
        EXPECT_GT(data.size() - 8, plain.size());
        EXPECT_EQ(decryptString(kPassphrase, data, 0, 8, 1), plain);
        EXPECT_EQ(encryptString(kPassphrase, plain, kSalt, 1), data);  // a fixed salt gives fixed output
    }
}

TEST(StringEncryption, ValuesThatDoNotDecryptAreReportedNotReturned) {
    const std::string data = encryptString(kPassphrase, "the stored API domain", kSalt, 1);
    // Wrong passphrase; last block damaged (padding breaks); cut to a partial block.
    std::string damaged = data;
    // A garbled last block can still end in valid padding by chance, roughly once in 256 tries.
    // The fixed salt makes the outcome the same on every run, but a new passphrase, text or salt
    // here could hit such a case.
    damaged.back() ^= 0x5A;
    for (const auto& [passphrase, value] :
         {std::pair{std::string("another passphrase"), data}, std::pair{kPassphrase, damaged},
          std::pair{kPassphrase, data.substr(0, data.size() - 3)}}) {
        try {
            const std::string plain = decryptString(passphrase, value, 0, 8, 1);
            ADD_FAILURE() << "decrypted to garbage: " << tkxtest::hex(plain);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "EVP_DecryptFinal_ex failed");
        }
    }
    // Five bytes cannot hold the 8-byte salt asked for; the next call fails because its salt has
    // only four.
    EXPECT_THROW(decryptString(kPassphrase, "short", 0, 8, 1), std::out_of_range);
    EXPECT_THROW(encryptString(kPassphrase, "x", "salt", 1), std::invalid_argument);
}

TEST(StringEncryption, DecryptWithPassphraseErrors) {
    // The header fills bytes 0 to 7, the salt 8 to 15, and the ciphertext starts at 16.
    const std::string payload = "Salted__" + encryptString(kPassphrase, "payload text", kSalt, 1);
    auto decrypt = [&](const std::string& passphrase, const std::string& data, unsigned offset, unsigned length,
                       int iterations) {
        return decryptWithPassphrase(passphrase.data(), passphrase.size(), data.data(), data.size(), offset, length,
                                     iterations);
    };
    EXPECT_EQ(decrypt(kPassphrase, payload, 8, 8, 1).toString(), "payload text");

    struct Case {
        std::string passphrase, data;
        unsigned offset, length;
        int iterations;
        const char* text;
    };
    // Twelve bytes cannot hold a salt that ends at 8 + 8 = 16. In the row after it the offset
    // alone is past the end, and the range error is expected although a length of 0 is also too
    // short. A length of 4 that does fit gets the message about the minimum.
    const Case cases[] = {
        {kPassphrase, payload, 8, 8, 0, "iterations must be > 0"},
        {kPassphrase, std::string(12, 'x'), 8, 8, 1, "invalid salt range"},
        {kPassphrase, std::string(4, 'x'), 8, 0, 1, "invalid salt range"},
        {"wrong", payload, 8, 8, 1, "EVP_DecryptFinal_ex failed"},
        {kPassphrase, payload.substr(0, payload.size() - 1), 8, 8, 1, "EVP_DecryptFinal_ex failed"},
        {kPassphrase, payload, 8, 4, 1, "the salt must be at least 8 bytes"},
    };
    for (const Case& c : cases) {
        try {
            decrypt(c.passphrase, c.data, c.offset, c.length, c.iterations);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::exception& e) {
            // Any std::exception is accepted, so these rows fix the wording of the errors and not
            // their types.
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // An empty passphrase is allowed.
    const std::string unsalted = encryptString("", "z", std::string(8, '\0'), 1);
    EXPECT_EQ(decrypt("", unsalted, 0, 8, 1).toString(), "z");
}

TEST(StringEncryption, InteroperatesWithOpensslEnc) {
    // A ciphertext made by the command-line tool (random salt, "Salted__" header) decrypts here ...
    int status = 0;
    const std::string plain = "domain.example.net|198.51.100.7";
    // The single quotes keep the spaces of the passphrase together in the shell, so the passphrase
    // itself must not contain one.
    const std::string pass = " -pass pass:'" + kPassphrase + "'";
    const std::string made = run("openssl enc -aes-256-cbc -md sha256" + pass, plain, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(made.substr(0, 8), "Salted__");
    EXPECT_EQ(
        decryptWithPassphrase(kPassphrase.data(), kPassphrase.size(), made.data(), made.size(), 8, 8, 1).toString(),
        plain);
    EXPECT_EQ(decryptString(kPassphrase, made, 8, 8, 1), plain);
    // ... with a given salt the tool's ciphertext is ours byte for byte ...
    const std::string ours = encryptString(kPassphrase, plain, kSalt, 1);
    // With the salt given by -S the tool is expected to print the ciphertext alone, so our leading
    // 8-byte salt is cut off before comparing.
    EXPECT_EQ(run("openssl enc -aes-256-cbc -md sha256 -S " + tkxtest::hex(kSalt) + pass, plain, &status),
              ours.substr(8));
    // ... and the tool decrypts what we made.
    EXPECT_EQ(run("openssl enc -d -aes-256-cbc -md sha256" + pass, "Salted__" + ours, &status), plain);
    EXPECT_EQ(status, 0);
    // Base64 as the tool writes it in one line.
    const std::string encoded = run("openssl base64 -A", made, &status);
    EXPECT_EQ(base64Decode(encoded), made);
}

TEST(Base64, DecodesOneLineAndRejectsWhatDoesNotDecode) {
    EXPECT_EQ(base64Decode("aGVsbG8="), "hello");
    EXPECT_EQ(base64Decode("AAEC"), std::string("\0\1\2", 3));
    EXPECT_EQ(base64Decode(std::string("aGk=\0aGVsbG8=", 13)), "hi");  // a NUL ends the text
    std::string large, expected;
    // Makes one line of 12,000 characters that decodes to 9,000 bytes, far longer than the lines
    // Base64 text is usually broken into.
    for (int i = 0; i < 3000; ++i) {
        large += "QUJD";
        expected += "ABC";
    }
    EXPECT_EQ(base64Decode(large), expected);
    // Empty input is an error just like foreign characters, so a caller whose value may be empty
    // has to check for that first.
    for (const std::string& bad : {std::string(), std::string("!!!!"), std::string("*")}) {
        try {
            base64Decode(bad);
            ADD_FAILURE() << "decoded " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Base64 decode error - invalid or empty data");
        }
    }
}

}  // namespace
