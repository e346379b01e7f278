// Data protection over AES-256-GCM with a random key per user. The key file lives in a folder
// and a file that only the owner can open; a key file that others can read, that is not a plain
// file of ours or not a whole key is never used: the next protection sets it aside and makes a
// new key.

#include "winshim/dpapi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "registry_store.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/stateroot.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/dpapi.h"

namespace {

constexpr unsigned char kMagic[4] = {'W', 'S', 'D', 'P'};
constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderSize = sizeof(kMagic) + 1 + kNonceSize + 4;

std::mutex& keyMutex() {
    static std::mutex m;
    return m;
}

// The folder of the user keys; empty when the state folder cannot be made.
std::string keyFolder() {
    try {
        return winshim::stateRoot() + "/dpapi";
    } catch (const std::exception&) {
        return {};
    }
}

// The current user's key file; empty when the folder or the user (the registry) cannot be had.
std::string keyPath() {
    const std::string folder = keyFolder();
    std::string sid = winshim::toUtf8(winshim::registry::currentUserSid());
    if (folder.empty() || sid.empty()) return {};
    for (char& c : sid)
        if (c == '/' || c == '\\') c = '_';
    return folder + "/" + sid + ".key";
}

bool privateFolder(const std::string& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

enum class KeyFile { Usable, Absent, Unusable, Unreadable };

// Unusable: the file is there and is no key of ours (cut short, too long, not a plain file,
// not the user's, readable by others); Unreadable: it could not be looked at just now.
KeyFile readKey(const std::string& path, std::vector<unsigned char>& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return KeyFile::Absent;
        return errno == ELOOP || errno == EACCES || errno == EISDIR ? KeyFile::Unusable : KeyFile::Unreadable;
    }
    struct stat st {};
    KeyFile result = KeyFile::Unreadable;
    if (::fstat(fd, &st) == 0) {
        result = S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
                         st.st_size == static_cast<off_t>(kKeySize)
                     ? KeyFile::Usable
                     : KeyFile::Unusable;
    }
    if (result == KeyFile::Usable) {
        key.resize(kKeySize);
        const ssize_t got = ::read(fd, key.data(), kKeySize);
        if (got != static_cast<ssize_t>(kKeySize)) {
            result = got < 0 ? KeyFile::Unreadable : KeyFile::Unusable;
            OPENSSL_cleanse(key.data(), key.size());
            key.clear();
        }
    }
    ::close(fd);
    return result;
}

// Renames a key file that cannot be used to "<path>.damaged-<yyyyMMdd-HHmmss>" (UTC, "-2", ...
// when taken): what it protected stays lost either way, but the file is kept for a look.
bool setAside(const std::string& path) {
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &utc);
    const std::string base = path + ".damaged-" + stamp;
    for (int n = 1; n <= 100; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        return ::rename(path.c_str(), target.c_str()) == 0;
    }
    return false;
}

// The current user's key, created on first use. A key file that cannot be used is set aside and
// replaced when `replaceUnusable` (a new protection: without it the user could never store a
// secret again); otherwise, and when the key cannot be had safely, the result is empty.
std::vector<unsigned char> userKey(bool replaceUnusable) {
    std::lock_guard<std::mutex> lock(keyMutex());
    std::vector<unsigned char> key;
    const std::string path = keyPath();
    if (path.empty() || !privateFolder(keyFolder())) return {};
    switch (readKey(path, key)) {
        case KeyFile::Usable:
            return key;
        case KeyFile::Absent:
            break;
        case KeyFile::Unreadable:
            return {};
        case KeyFile::Unusable:
            if (!replaceUnusable || !setAside(path)) return {};
            break;
    }
    unsigned char fresh[kKeySize];
    if (RAND_bytes(fresh, sizeof(fresh)) != 1) return {};
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool written = ::write(fd, fresh, sizeof(fresh)) == static_cast<ssize_t>(sizeof(fresh)) && ::fsync(fd) == 0;
    ::close(fd);
    // link() never replaces: when another process won the race, its key is the one used.
    if (written) ::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
    OPENSSL_cleanse(fresh, sizeof(fresh));
    if (readKey(path, key) == KeyFile::Usable) return key;
    return {};
}

BOOL failWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BYTE* allocateOut(const std::vector<unsigned char>& bytes) {
    auto* out = static_cast<BYTE*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (out && !bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

std::vector<unsigned char> blobBytes(const DATA_BLOB* blob) {
    if (!blob || !blob->pbData || blob->cbData == 0) return {};
    return std::vector<unsigned char>(blob->pbData, blob->pbData + blob->cbData);
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void*,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags, DATA_BLOB* pDataOut) {
    if (!pDataIn || !pDataOut) return failWith(ERROR_INVALID_PARAMETER);
    if (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) return failWith(ERROR_NOT_SUPPORTED);
    if (auto code = winshim::detail::injectedFailure("CryptProtectData")) return failWith(*code);
    std::vector<unsigned char> key = userKey(true);
    if (key.empty()) return failWith(ERROR_ACCESS_DENIED);

    const std::string description = szDataDescr ? winshim::toUtf8(szDataDescr) : std::string();
    std::vector<unsigned char> out(kMagic, kMagic + sizeof(kMagic));
    out.push_back(kVersion);
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof(nonce)) != 1) return failWith(ERROR_GEN_FAILURE);
    out.insert(out.end(), nonce, nonce + kNonceSize);
    const auto len = static_cast<std::uint32_t>(description.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(len >> (8 * i)));
    out.insert(out.end(), description.begin(), description.end());

    const std::vector<unsigned char> plain = blobBytes(pDataIn);
    const std::vector<unsigned char> entropy = blobBytes(pOptionalEntropy);
    CipherContext c;
    int n = 0;
    std::vector<unsigned char> cipher(plain.size() + 16);
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &n, out.data(), static_cast<int>(out.size())) == 1 &&
              (entropy.empty() ||
               EVP_EncryptUpdate(c.ctx, nullptr, &n, entropy.data(), static_cast<int>(entropy.size())) == 1);
    int produced = 0;
    ok = ok && (plain.empty() ||
                EVP_EncryptUpdate(c.ctx, cipher.data(), &produced, plain.data(), static_cast<int>(plain.size())) == 1);
    int tail = 0;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher.data() + produced, &tail) == 1;
    unsigned char tag[kTagSize];
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) return failWith(ERROR_GEN_FAILURE);
    out.insert(out.end(), cipher.begin(), cipher.begin() + produced + tail);
    out.insert(out.end(), tag, tag + kTagSize);

    pDataOut->pbData = allocateOut(out);
    if (!pDataOut->pbData) return failWith(ERROR_NOT_ENOUGH_MEMORY);
    pDataOut->cbData = static_cast<DWORD>(out.size());
    return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, void*,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut) {
    if (!pDataIn || !pDataOut) return failWith(ERROR_INVALID_PARAMETER);
    if (auto code = winshim::detail::injectedFailure("CryptUnprotectData")) return failWith(*code);
    const std::vector<unsigned char> in = blobBytes(pDataIn);
    if (in.size() < kHeaderSize + kTagSize || std::memcmp(in.data(), kMagic, sizeof(kMagic)) != 0 ||
        in[sizeof(kMagic)] != kVersion)
        return failWith(ERROR_INVALID_DATA);
    const unsigned char* nonce = in.data() + sizeof(kMagic) + 1;
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t{in[sizeof(kMagic) + 1 + kNonceSize + i]} << (8 * i);
    if (len > in.size() - kHeaderSize - kTagSize) return failWith(ERROR_INVALID_DATA);
    const size_t aadSize = kHeaderSize + len;
    const size_t cipherSize = in.size() - aadSize - kTagSize;

    std::vector<unsigned char> key = userKey(false);
    if (key.empty()) return failWith(ERROR_ACCESS_DENIED);
    const std::vector<unsigned char> entropy = blobBytes(pOptionalEntropy);
    std::vector<unsigned char> plain(cipherSize + 16);
    CipherContext c;
    int n = 0, produced = 0, tail = 0;
    std::vector<unsigned char> tag(in.end() - kTagSize, in.end());
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &n, in.data(), static_cast<int>(aadSize)) == 1 &&
              (entropy.empty() ||
               EVP_DecryptUpdate(c.ctx, nullptr, &n, entropy.data(), static_cast<int>(entropy.size())) == 1) &&
              (cipherSize == 0 || EVP_DecryptUpdate(c.ctx, plain.data(), &produced, in.data() + aadSize,
                                                    static_cast<int>(cipherSize)) == 1) &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, plain.data() + produced, &tail) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return failWith(ERROR_INVALID_DATA);
    }
    plain.resize(static_cast<size_t>(produced + tail));
    pDataOut->pbData = allocateOut(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!pDataOut->pbData) return failWith(ERROR_NOT_ENOUGH_MEMORY);
    pDataOut->cbData = static_cast<DWORD>(produced + tail);
    if (ppszDataDescr) {
        std::wstring description =
            winshim::fromUtf8(std::string(reinterpret_cast<const char*>(in.data() + kHeaderSize), len));
        auto* text = static_cast<wchar_t*>(std::malloc((description.size() + 1) * sizeof(wchar_t)));
        if (text) std::wmemcpy(text, description.c_str(), description.size() + 1);
        *ppszDataDescr = text;
    }
    return TRUE;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

namespace winshim::testing {

std::string dataProtectionKeyPath() {
    userKey(false);
    return keyPath();
}

}  // namespace winshim::testing
