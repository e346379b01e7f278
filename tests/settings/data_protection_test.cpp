// Per-user data protection: round trips, refusal of foreign, changed or clear data, and the
// key file that only its owner may read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CoreTestEnvironment.h"
#include "winshim/dpapi.h"
#include "winshim/lasterror.h"
#include "winshim/testing.h"
#include "winshim/testing/dpapi.h"

namespace {

// Drives CryptProtectData and CryptUnprotectData through two string wrappers, under a user SID
// that the tests choose. protect gives the sealed bytes, or an empty string on failure, and
// unprotect reports success and fills its output only then. The tests alter what lies between the
// two calls: the sealed bytes, the entropy, the current user, or the key file on disk, whose path
// comes from the testing interface. The key file exists only after a first protection, so the
// tests that inspect or damage it call protect beforehand.
std::string protect(const std::string& plain, const std::string& entropy = {}) {
    // The blob's pointer is not const, hence the cast. The length travels with it, so zero bytes
    // inside the text are kept.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{0, nullptr};
    // Empty entropy is passed as a null pointer, not as a blob of length zero.
    if (!CryptProtectData(&in, L"token", entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &out)) return {};
    std::string result(reinterpret_cast<char*>(out.pbData), out.cbData);
    // The call allocates the output and the caller owns it, so it is released once its bytes have
    // been copied.
    LocalFree(out.pbData);
    return result;
}

bool unprotect(const std::string& data, std::string& plain, const std::string& entropy = {}) {
    DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{0, nullptr};
    // On refusal plain keeps whatever it held before, so callers must go by the return value and
    // not by the text.
    if (!CryptUnprotectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &out)) return false;
    plain.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
}

const std::wstring kUser = L"S-1-5-21-1111111111-2222222222-3333333333-1001";

class DataProtection : public ::testing::Test {
 protected:
    void SetUp() override {
        coretest::resetState();
        winshim::testing::setCurrentUserSid(kUser);
    }
};

TEST_F(DataProtection, RoundTripsAndRefusesWhatItDidNotProtect) {
    // The length is given because the constructor would otherwise stop at the zero byte: 7
    // characters, the zero byte and 22 more make 30.
    const std::string secret("session\0token with a zero byte", 30);
    const std::string sealed = protect(secret, "entropy");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("session"), std::string::npos);
    EXPECT_NE(protect(secret, "entropy"), sealed) << "a fresh nonce every time";
    std::string plain;
    ASSERT_TRUE(unprotect(sealed, plain, "entropy"));
    EXPECT_EQ(plain, secret);

    EXPECT_FALSE(unprotect(sealed, plain, "other entropy"));
    std::string changed = sealed;
    // Flips a single bit in the middle of the sealed data, which must be enough for refusal.
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(unprotect(changed, plain, "entropy"));
    // Has to follow the refused call directly, since a later call may replace the thread's last
    // error.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_FALSE(unprotect("a token stored in the clear", plain));
    EXPECT_FALSE(unprotect(sealed.substr(0, 10), plain, "entropy"));

    winshim::testing::setCurrentUserSid(L"S-1-5-21-5-5-5-2002");
    EXPECT_FALSE(unprotect(sealed, plain, "entropy")) << "another user's key";
    // Going back to the first user shows that the refusals above left that user's key and the
    // sealed data usable.
    winshim::testing::setCurrentUserSid(kUser);
    EXPECT_TRUE(unprotect(sealed, plain, "entropy"));
}

TEST_F(DataProtection, TheKeyIsPrivateAndAnExposedKeyIsRefused) {
    // This protection makes the key file and its folder, which the checks below need.
    ASSERT_FALSE(protect("x").empty());
    const std::string key = winshim::testing::dataProtectionKeyPath();
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(key.substr(0, key.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Key files that cannot be used: what they protected is lost, but the next protection sets the
// file aside and makes a new key, so that the user can store secrets again.
TEST_F(DataProtection, AKeyThatCannotBeUsedIsSetAsideAtTheNextProtection) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
    };
    // Removing the old entry first means that a new file is written. The temporary stream is
    // closed at the end of its statement, and the mode is set last because the umask affects the
    // mode a new file gets.
    const auto writeFile = [](const std::string& path, const std::string& bytes, mode_t mode) {
        ::unlink(path.c_str());
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
    };
    // The written files have mode 0600, so only their content is at fault, whereas the 0644 case
    // leaves the content alone and changes only the mode.
    const std::vector<Case> cases = {
        {"cut short", [&](const std::string& k) { writeFile(k, std::string(7, 'k'), 0600); }},
        {"too long", [&](const std::string& k) { writeFile(k, std::string(33, 'k'), 0600); }},
        {"empty", [&](const std::string& k) { writeFile(k, "", 0600); }},
        {"readable by others", [](const std::string& k) { ::chmod(k.c_str(), 0644); }},
        {"a folder", [](const std::string& k) { ::unlink(k.c_str()), ::mkdir(k.c_str(), 0700); }},
        {"a link", [](const std::string& k) { ::unlink(k.c_str()), ::symlink("/dev/null", k.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        coretest::resetState();
        winshim::testing::setCurrentUserSid(kUser);
        const std::string sealed = protect("old secret");
        ASSERT_FALSE(sealed.empty());
        const std::string key = winshim::testing::dataProtectionKeyPath();
        const std::string folder = key.substr(0, key.rfind('/'));
        c.damage(key);

        const QString keyName = QString::fromStdString(key.substr(key.rfind('/') + 1));
        // System is among the filters because the link case points to a device, which QDir would
        // otherwise leave out.
        const auto entries = [&](const QString& pattern) {
            return QDir(QString::fromStdString(folder))
                .entryList({pattern}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        };

        std::string plain;
        EXPECT_FALSE(unprotect(sealed, plain));
        // The pattern would also match a file set aside under the key's name plus a suffix, so a
        // single entry proves that a failed opening moved nothing.
        EXPECT_EQ(entries(keyName + "*"), QStringList{keyName}) << "opening leaves the key file as it is";

        const std::string resealed = protect("new secret");
        ASSERT_FALSE(resealed.empty()) << "a new key is made";
        ASSERT_TRUE(unprotect(resealed, plain));
        EXPECT_EQ(plain, "new secret");
        EXPECT_FALSE(unprotect(sealed, plain)) << "the old secret is gone with its key";
        struct stat st {};
        // lstat does not follow links, so a link left in place of the key would be seen as such
        // and fail the next check.
        ASSERT_EQ(::lstat(key.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const QStringList kept = entries(keyName + ".damaged-*");
        ASSERT_EQ(kept.size(), 1) << "the unusable file is kept";
        const QFileInfo keptFile(QString::fromStdString(folder) + "/" + kept.first());
        // A folder set aside needs a recursive removal. isDir follows links, so isSymLink keeps a
        // link to a folder out of that branch.
        if (keptFile.isDir() && !keptFile.isSymLink()) coretest::removeUnderRoot(keptFile.filePath());
        else QFile::remove(keptFile.filePath());
    }
}

}  // namespace
