// Encrypted settings values, checked against the OpenSSL command line in both directions:
// what the repository stores decrypts with `openssl enc`, and what `openssl enc` produces reads
// back through the repository.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "CoreTestEnvironment.h"
#include "settings/ProdSettings.h"
#include "settings/ProdSettingsRepository.h"

namespace {

// Passes encrypted values through the INI file while standing in for the repository on one side.
// For values the repository wrote, storedBytes fetches the raw bytes with crudini and
// opensslDecrypt opens them. For values made outside, opensslStoredValue builds the stored
// notation and iniSet plants it before the repository reads. The helpers exchange data through
// fixed file names in one temporary folder, so their calls must run one after another. The
// remaining tests cover empty, missing and damaged values.
std::string shell(const std::string& command) {
    std::string out;
    // pclose as the deleter waits for the command to end, so files it writes are complete when
    // this function returns. The deleter is not run for a null pipe, and the result is then empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 256> buf{};
    size_t n = 0;
    while (pipe && (n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    return out;
}

std::string file(const std::string& name) { return coretest::root() + "/tmp/" + name; }

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stored bytes (salt + ciphertext) of a key, read from the INI text without Qt.
std::string storedBytes(const std::string& key) {
    // crudini ends its output with a newline and the value may stand in quotes, so both are
    // stripped before the notation is checked.
    std::string text = shell("crudini --get '" + ProdSettings::iniFilePath().toStdString() + "' General " + key);
    while (!text.empty() && (text.back() == '\n' || text.back() == '"')) text.pop_back();
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    const std::string prefix = "@ByteArray(";
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    // The extra 1 drops the closing parenthesis. For \"@ByteArray(YWJj)\", 16 characters less the
    // 11 of the prefix less 1 leaves the 4 of \"YWJj\", which decodes to \"abc\".
    const std::string b64 = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return QByteArray::fromBase64(QByteArray::fromStdString(b64)).toStdString();
}

std::string opensslDecrypt(const std::string& stored) {
    // openssl enc expects this 8-byte marker and then the 8-byte salt. The stored form begins with
    // the salt, so only the marker has to be added.
    writeFile(file("enc.bin"), "Salted__" + stored);
    // The digest must be the one the repository derives its key with, or the same passphrase gives
    // another key.
    return shell("openssl enc -d -aes-256-cbc -md sha256 -pass pass:'" + ProdSettings::encryptedValuesPassphrase() +
                 "' -in '" + file("enc.bin") + "' 2>/dev/null");
}

// The value `openssl enc` makes of `plain` with an 8-byte salt, in the stored notation.
std::string opensslStoredValue(const std::string& plain, const std::string& saltHex) {
    writeFile(file("plain.txt"), plain);
    // The salt is given in hexadecimal, so its 8 bytes take 16 digits.
    shell("openssl enc -aes-256-cbc -md sha256 -S " + saltHex + " -pass pass:'" +
          ProdSettings::encryptedValuesPassphrase() + "' -in '" + file("plain.txt") + "' -out '" + file("out.bin") +
          "' 2>/dev/null");
    // With an explicit salt the tool writes the bare ciphertext; the stored form puts the salt in front.
    const std::string stored =
        QByteArray::fromHex(QByteArray::fromStdString(saltHex)).toStdString() + readFile(file("out.bin"));
    return "@ByteArray(" + QByteArray::fromStdString(stored).toBase64().toStdString() + ")";
}

// The value is put in single quotes for the shell because the notation contains parentheses. It
// must not contain a single quote itself, and base64 text does not.
void iniSet(const std::string& key, const std::string& value) {
    shell("crudini --set '" + ProdSettings::iniFilePath().toStdString() + "' General " + key + " '" + value + "'");
}

class EncryptedSettings : public ::testing::Test {
 protected:
    void SetUp() override { coretest::resetState(); }
    ProdSettingsRepository repo;
};

TEST_F(EncryptedSettings, StoredValuesDecryptWithTheOpensslTool) {
    repo.setDefaultScreenPosition({"192.0.2.1", "", "192.0.2.2"});
    repo.setPrimaryScreenPosition("api.example.test", {"198.51.100.7"});
    const std::string def = storedBytes("defaultScreenPosition");
    // The smallest valid value is 8 bytes of salt and one 16-byte block, 24 in all. The joined
    // text here has 20 characters, is padded to 32 and so takes 40 bytes with the salt.
    ASSERT_GE(def.size(), 24u);
    EXPECT_EQ((def.size() - 8) % 16, 0u);
    EXPECT_EQ(opensslDecrypt(def), "192.0.2.1;;192.0.2.2");
    EXPECT_EQ(opensslDecrypt(storedBytes("primaryScreenPositionX")), "api.example.test");
    EXPECT_EQ(opensslDecrypt(storedBytes("primaryScreenPositionY")), "198.51.100.7");

    // The empty middle element is stored, as the two semicolons show, but is dropped on reading,
    // so three elements come back as two.
    EXPECT_EQ(repo.defaultScreenPosition(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    auto [domain, list] = repo.primaryScreenPosition();
    EXPECT_EQ(domain, "api.example.test");
    EXPECT_EQ(list, std::vector<std::string>{"198.51.100.7"});

    // A fixed salt: the same text gives the same stored value.
    repo.setDefaultScreenPosition({"192.0.2.1", "", "192.0.2.2"});
    EXPECT_EQ(storedBytes("defaultScreenPosition"), def);
}

TEST_F(EncryptedSettings, ValuesMadeByTheOpensslToolReadBackWhateverTheirSalt) {
    repo.setAutoLoad(false);
    // This value brings a salt chosen by the test, so reading it back depends on taking the salt
    // from the value's first 8 bytes.
    iniSet("defaultScreenPosition", opensslStoredValue("10.0.0.1;10.0.0.2", "0102030405060708"));
    EXPECT_EQ(repo.defaultScreenPosition(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(EncryptedSettings, EmptyInputsKeepTheOldValues) {
    repo.setDefaultScreenPosition({"a", "b"});
    repo.setDefaultScreenPosition({});
    // A list holding nothing but an empty string counts as empty, just like the list without
    // elements above.
    repo.setDefaultScreenPosition({""});
    EXPECT_EQ(repo.defaultScreenPosition(), (std::vector<std::string>{"a", "b"}));

    repo.setPrimaryScreenPosition("d", {"x"});
    // The two parts behave differently: the empty list leaves \"x\" in place, but the empty domain
    // replaces \"d\". It is stored as an empty value and not removed, because a missing domain
    // would hide the list as well.
    repo.setPrimaryScreenPosition("", {});
    auto [domain, list] = repo.primaryScreenPosition();
    EXPECT_EQ(domain, "");
    EXPECT_EQ(list, std::vector<std::string>{"x"});
}

TEST_F(EncryptedSettings, NoDomainMeansNothingEvenWithAList) {
    repo.setPrimaryScreenPosition("d", {"x"});
    // Only the domain's key is removed and the list stays in the file. The temporary QSettings
    // writes the removal out when the statement ends.
    QSettings(ProdSettings::iniFilePath(), QSettings::IniFormat).remove("primaryScreenPositionX");
    auto [domain, list] = repo.primaryScreenPosition();
    EXPECT_EQ(domain, "");
    EXPECT_TRUE(list.empty());
}

TEST_F(EncryptedSettings, ValuesThatAreTooShortOrDoNotDecryptReadAsAbsent) {
    // Each entry gets one step further. 3 bytes cannot hold the salt, 8 leave no ciphertext, and
    // 28 leave 20, which is not a multiple of 16. 40 leave two whole blocks, so the length is
    // right and only the decryption can fail.
    const std::vector<std::pair<const char*, std::string>> damaged{
        {"shorter than the salt", "@ByteArray(" + QByteArray("abc").toBase64().toStdString() + ")"},
        {"salt only", "@ByteArray(" + QByteArray("12345678").toBase64().toStdString() + ")"},
        {"not a multiple of the block", "@ByteArray(" + QByteArray(8 + 20, 'x').toBase64().toStdString() + ")"},
        {"another passphrase", "@ByteArray(" + QByteArray(8 + 32, 'z').toBase64().toStdString() + ")"},
    };
    repo.setAutoLoad(false);
    for (const auto& [name, value] : damaged) {
        iniSet("defaultScreenPosition", value);
        iniSet("primaryScreenPositionX", value);
        iniSet("primaryScreenPositionY", value);
        // The placeholder makes sure that the empty list checked below really came from the
        // repository.
        std::vector<std::string> list{"unset"};
        ASSERT_NO_THROW(list = repo.defaultScreenPosition()) << name;
        EXPECT_TRUE(list.empty()) << name;
        std::pair<std::string, std::vector<std::string>> primary;
        ASSERT_NO_THROW(primary = repo.primaryScreenPosition()) << name;
        EXPECT_EQ(primary.first, "") << name;
        EXPECT_TRUE(primary.second.empty()) << name;
    }
}

}  // namespace
