// Encrypted values of the settings repository: lists and a domain stored encrypted and Base64
// encoded under neutral key names. A value that is too short or does not decrypt reads as absent.

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <optional>

#include "common/string_encryption.h"
#include "settings/ProdSettings.h"
#include "settings/ProdSettingsRepository.h"

using namespace ProdSettings;

namespace {

// Fixed inputs, assembled at run time so that they do not sit in the binary as plain text.
// They only keep the values from plain view in the file; they are not a secret.
std::string passphrase() { return ProdSettings::encryptedValuesPassphrase(); }

}  // namespace

std::string ProdSettings::encryptedValuesPassphrase() {
    std::string p;
    for (const char* part : {"pk", "3Q", "-v", "Lr", "7x", "Tn"}) p += part;
    std::reverse(p.begin(), p.end());
    return p + std::to_string(41 * 7);
}

namespace {

std::string defaultSalt() {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(0x31 + 3 * i));
    return s;
}

std::string primarySalt() {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(0x7a - 5 * i));
    return s;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ";";
        out += list[i];
    }
    return out;
}

QByteArray encrypted(const std::string& plain, const std::string& salt) {
    const std::string data = encryptString(passphrase(), plain, salt, 1);
    return QByteArray(data.data(), int(data.size())).toBase64();
}

// The plain text of a stored value; nothing when it is too short or does not decrypt.
std::optional<std::string> decrypted(const QByteArray& stored, const char* key) {
    const QByteArray bytes = QByteArray::fromBase64(stored);
    try {
        return decryptString(passphrase(), bytes.toStdString(), 0, 8, 1);
    } catch (const std::exception&) {
        qWarning() << "<< ProdSettings - the stored value cannot be read, for the key:" << key;
        return std::nullopt;
    }
}

std::vector<std::string> splitList(const std::string& plain) {
    std::vector<std::string> out;
    for (const QString& part : QString::fromStdString(plain).split(';', Qt::SkipEmptyParts, Qt::CaseSensitive))
        out.push_back(part.toStdString());
    return out;
}

std::vector<std::string> readList(const char* key) {
    const QByteArray stored = readHeld<QByteArray>(key, QByteArray());
    if (stored.isEmpty()) return {};
    auto plain = decrypted(stored, key);
    return plain ? splitList(*plain) : std::vector<std::string>{};
}

}  // namespace

void ProdSettingsRepository::setDefaultScreenPosition(const std::vector<std::string>& list) {
    if (list.empty()) return;
    const std::string plain = joined(list);
    if (plain.empty()) return;
    const QByteArray value = encrypted(plain, defaultSalt());
    auto s = ini();
    set<QByteArray>("defaultScreenPosition", value, *s);
}

std::vector<std::string> ProdSettingsRepository::defaultScreenPosition() { return readList("defaultScreenPosition"); }

std::pair<std::string, std::vector<std::string>> ProdSettingsRepository::primaryScreenPosition() {
    const QByteArray x = readHeld<QByteArray>("primaryScreenPositionX", QByteArray());
    if (x.isEmpty()) return {};
    const std::vector<std::string> list = readList("primaryScreenPositionY");
    auto domain = decrypted(x, "primaryScreenPositionX");
    return {domain.value_or(std::string()), list};
}

void ProdSettingsRepository::setPrimaryScreenPosition(const std::string& domain, const std::vector<std::string>& list) {
    {
        const QByteArray value = encrypted(domain, primarySalt());
        auto s = ini();
        set<QByteArray>("primaryScreenPositionX", value, *s);
    }
    const std::string plain = joined(list);
    if (plain.empty()) return;
    const QByteArray value = encrypted(plain, primarySalt());
    auto s = ini();
    set<QByteArray>("primaryScreenPositionY", value, *s);
}
