// INI files that anything running as the user can write (the receiver's settings, the GUI's
// settings and cache): the check never fails itself; whatever it lets through Qt's INI reader
// reads to the last value without ending the program or allocating without bound, and the
// project's own reader reads the same values; a file with harmful values, once they are taken
// out, passes the check and keeps the values that read.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

#include "common/safe_ini.h"

namespace {

// Qt caches settings files by name and modification time: a new name for every input.
QString nextPath() {
    static unsigned count = 0;
    return QString::fromStdString(tkxfuzz::usePrivateFolders()) + "/settings-" + QString::number(++count % 4096) +
           ".ini";
}

std::string writtenByQt(const QList<QPair<QString, QVariant>>& values) {
    const QString path = nextPath();
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const auto& [key, value] : values) settings.setValue(key, value);
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const std::string bytes = file.readAll().toStdString();
    file.close();
    QFile::remove(path);
    return bytes;
}

// What Qt's reader gives for the key as the file names it (a key that is not in Qt's normal form,
// "a//b" or "/a", cannot be asked for by that name).
bool sameAsQt(const QByteArray& contents) {
    const QHash<QString, QVariant> ours = safe_ini::readValues(contents);
    const QString path = nextPath();
    tkxfuzz::writeFile(path.toStdString(), contents.toStdString());
    bool same = true;
    {
        QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        same = keys.size() == ours.size();
        for (const QString& key : keys) {
            if (!ours.contains(key)) same = false;
            const bool normal = !key.isEmpty() && !key.startsWith('/') && !key.endsWith('/') && !key.contains("//");
            if (normal && ours.value(key) != settings.value(key)) same = false;
        }
    }
    QFile::remove(path);
    return same;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    tkxfuzz::useQtApplication();
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray contents(reinterpret_cast<const char*>(data), int(size));
    if (!safe_ini::unsafeReason(contents).isEmpty()) {
        const QByteArray repaired = safe_ini::withoutHarmfulValues(contents);
        if (repaired.isNull()) return 0;
        FUZZ_CHECK(safe_ini::unsafeReason(repaired).isEmpty());
        FUZZ_CHECK(safe_ini::readValues(repaired) == safe_ini::readValues(contents));
        FUZZ_CHECK(sameAsQt(repaired));
        return 0;
    }
    FUZZ_CHECK(sameAsQt(contents));
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    LLVMFuzzerInitialize(nullptr, nullptr);
    const QVariantMap map{{"n", 5}, {"list", QVariantList{1, "two", QStringList{"a", "b"}}}};
    return {
        {"texts-and-lists", writtenByQt({{"text", "a, \"b\" ; c"}, {"ids", QStringList{"0:1", "0:2"}}, {"n", 7}})},
        {"encoded-values", writtenByQt({{"map", map},
                                        {"bytes", QByteArray("\0\1\2", 3)},
                                        {"when", QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::OffsetFromUTC, 7200)},
                                        {"group/items", QVariantList{map, QVariant()}}})},
        {"receiver-file", "[General]\nPERSISTENT_IDS=0:1, 0:2\n\n[CREDENTIALS_KEY1]\nTOKEN_KEY=t\nANDROID_ID_KEY=1\n"},
    };
}
