// INI files that anything running as the user can write (the receiver's settings, the GUI's
// settings and cache): the check never fails itself, and whatever it lets through Qt's INI
// reader reads to the last value without ending the program or allocating without bound.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    tkxfuzz::useQtApplication();
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray contents(reinterpret_cast<const char*>(data), int(size));
    if (!safe_ini::unsafeReason(contents).isEmpty()) return 0;
    const QString path = nextPath();
    tkxfuzz::writeFile(path.toStdString(), contents.toStdString());
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) (void)settings.value(key);
    }
    QFile::remove(path);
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
