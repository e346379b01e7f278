// Qt settings on registry paths. Qt reads and writes settings of a registered format through
// a file: each registry key gets a mirror file under the emulated system's state folder, the
// settings' writes go to the registry store, and before each opening the mirror is refreshed
// from the store, so that Qt reloads whenever the registry changed behind it.
#include "winshim/nativesettings.h"

#include <sys/time.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "registry_json.h"
#include "winshim/registry.h"
#include "winshim/support/registry_values.h"
#include "winshim/support/stateroot.h"
#include "winshim/support/widetext.h"

namespace {

using nlohmann::json;
using winshim::registry::KeyTree;
using winshim::registry::Value;
using winshim::registry::valueFromJson;
using winshim::registry::valueToJson;

constexpr const char* kExtension = "winreg";

struct KeyPath {
    HKEY root = nullptr;
    std::wstring path;
};

bool parseNativePath(const QString& nativePath, KeyPath& out) {
    QString p = QDir::toNativeSeparators(nativePath);
    p.replace('/', '\\');
    const int slash = p.indexOf('\\');
    const QString rootName = (slash < 0 ? p : p.left(slash)).toUpper();
    out.path = slash < 0 ? std::wstring() : p.mid(slash + 1).toStdWString();
    if (rootName == "HKEY_CURRENT_USER" || rootName == "HKCU") {
        out.root = HKEY_CURRENT_USER;
    } else if (rootName == "HKEY_LOCAL_MACHINE" || rootName == "HKLM") {
        out.root = HKEY_LOCAL_MACHINE;
    } else if (rootName == "HKEY_USERS") {
        out.root = HKEY_USERS;
    } else if (rootName == "HKEY_CLASSES_ROOT") {
        out.root = HKEY_CLASSES_ROOT;
    } else {
        return false;
    }
    return true;
}

QString rootName(HKEY root) {
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return "HKEY_USERS";
    return "HKEY_CLASSES_ROOT";
}

// Under the state root; when that folder cannot be made, the path it would have, where nothing
// can be written: the settings then read nothing and report an access error on sync.
QString mirrorFolder() {
    std::string root;
    try {
        root = winshim::stateRoot();
    } catch (const std::exception&) {
        root = winshim::stateRootPath();
    }
    return QString::fromStdString(root) + "/qt-registry";
}

QString mirrorPath(const KeyPath& key) {
    const QString native = rootName(key.root) + "\\" + QString::fromStdWString(key.path);
    return mirrorFolder() + "/" + QString::fromLatin1(QUrl::toPercentEncoding(native, " ")) + "." + kExtension;
}

bool keyFromMirror(const QString& file, KeyPath& out) {
    QString name = QFileInfo(file).fileName();
    name.chop(int(qstrlen(kExtension)) + 1);
    return parseNativePath(QUrl::fromPercentEncoding(name.toLatin1()), out);
}

json treeToJson(const KeyTree& tree) {
    json j = json::object();
    json values = json::object();
    for (const auto& [name, value] : tree.values) values[winshim::toUtf8(name)] = valueToJson(value);
    json keys = json::object();
    for (const auto& [name, sub] : tree.subkeys) keys[winshim::toUtf8(name)] = treeToJson(sub);
    j["values"] = values;
    j["keys"] = keys;
    return j;
}

// Recursive, one level per key; a mirror nested deeper than a registry tree can be is
// damaged and refused before the walk could run out of stack.
void flatten(const json& j, const QString& prefix, QSettings::SettingsMap& map, std::size_t depth = 0) {
    if (depth > winshim::registry::kMaxKeyDepth) throw std::length_error("registry mirror: keys nested too deeply");
    for (const auto& [name, vj] : j.at("values").items()) {
        const Value v = valueFromJson(vj);
        const QString key = prefix + QString::fromStdString(name);
        switch (v.type) {
            case REG_SZ:
            case REG_EXPAND_SZ:
                map.insert(key, QString::fromStdWString(v.text));
                break;
            case REG_MULTI_SZ: {
                QStringList list;
                for (const auto& s : v.strings) list << QString::fromStdWString(s);
                map.insert(key, list);
                break;
            }
            case REG_DWORD:
                map.insert(key, int(static_cast<std::uint32_t>(v.number)));
                break;
            case REG_QWORD:
                map.insert(key, qlonglong(v.number));
                break;
            default:
                map.insert(key, QByteArray(reinterpret_cast<const char*>(v.bytes.data()), int(v.bytes.size())));
        }
    }
    for (const auto& [name, sub] : j.at("keys").items())
        flatten(sub, prefix + QString::fromStdString(name) + "/", map, depth + 1);
}

// Qt's types as the registry holds them: numbers as DWORD or QWORD, texts as strings, lists
// of texts as multi-strings, bytes as binary, and anything else as its text.
Value toRegistryValue(const QVariant& v) {
    switch (v.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
            return Value::dword(v.toUInt());
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return Value::qword(v.toULongLong());
        case QMetaType::QStringList: {
            std::vector<std::wstring> list;
            for (const auto& s : v.toStringList()) list.push_back(s.toStdWString());
            return Value::multiSz(list);
        }
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            return Value::binary(std::vector<std::uint8_t>(b.begin(), b.end()));
        }
        case QMetaType::QVariantList: {
            std::vector<std::wstring> list;
            for (const auto& e : v.toList()) list.push_back(e.toString().toStdWString());
            return Value::multiSz(list);
        }
        default:
            return Value::sz(v.toString().toStdWString());
    }
}

bool readMirror(QIODevice& device, QSettings::SettingsMap& map) {
    try {
        const json j = json::parse(device.readAll().toStdString());
        flatten(j, QString(), map);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeMirror(QIODevice& device, const QSettings::SettingsMap& map) {
    auto* file = qobject_cast<QFileDevice*>(&device);
    KeyPath key;
    if (!file || !keyFromMirror(file->fileName(), key)) return false;
    KeyTree tree;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QStringList parts = it.key().split('/', Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        KeyTree* node = &tree;
        for (int i = 0; i + 1 < parts.size(); ++i) node = &node->subkeys[parts[i].toStdWString()];
        node->values[parts.last().toStdWString()] = toRegistryValue(it.value());
    }
    if (winshim::registry::replaceKeyTree(key.root, key.path, tree) != ERROR_SUCCESS) return false;
    const std::string text = treeToJson(tree).dump();
    return device.write(text.data(), qint64(text.size())) == qint64(text.size());
}

QSettings::Format registryFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(kExtension, readMirror, writeMirror, Qt::CaseInsensitive);
    return format;
}

// Brings the mirror up to date with the store. A changed mirror also gets a modification time
// later than any it had, since Qt compares size and time to decide whether to reload.
void refreshMirror(const KeyPath& key, const QString& file) {
    KeyTree tree;
    DWORD status = ERROR_SUCCESS;
    if (!winshim::registry::readKeyTree(key.root, key.path, tree, &status) && status != ERROR_FILE_NOT_FOUND) {
        // What Qt's registry settings do with a key they cannot open: say so, and read nothing.
        qWarning("QSettings: cannot open the registry key \"%s\\%s\" (error %u)", qUtf8Printable(rootName(key.root)),
                 qUtf8Printable(QString::fromStdWString(key.path)), unsigned(status));
    }
    const QByteArray fresh = QByteArray::fromStdString(treeToJson(tree).dump());
    QFile current(file);
    // Read now: QFileInfo fetches lazily, and after the write it would see the new file.
    const QFileInfo before(file);
    const qint64 oldMs = before.exists() ? before.lastModified().toMSecsSinceEpoch() : -1;
    if (current.open(QIODevice::ReadOnly)) {
        if (current.readAll() == fresh) return;
        current.close();
    }
    QDir().mkpath(mirrorFolder());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(fresh) != fresh.size() || !out.commit()) return;
    if (oldMs >= 0) {
        const qint64 newMs = QFileInfo(file).lastModified().toMSecsSinceEpoch();
        if (newMs <= oldMs) {
            const qint64 ms = oldMs + 1;
            struct timeval times[2];
            times[0].tv_sec = times[1].tv_sec = ms / 1000;
            times[0].tv_usec = times[1].tv_usec = (ms % 1000) * 1000;
            ::utimes(QFile::encodeName(file).constData(), times);
        }
    }
}

}  // namespace

namespace winshim {

std::unique_ptr<QSettings> openNativeSettings(const QString& registryPath) {
    KeyPath key;
    if (!parseNativePath(registryPath, key)) key = KeyPath{HKEY_CURRENT_USER, registryPath.toStdWString()};
    const QString file = mirrorPath(key);
    refreshMirror(key, file);
    return std::make_unique<QSettings>(file, registryFormat());
}

}  // namespace winshim
