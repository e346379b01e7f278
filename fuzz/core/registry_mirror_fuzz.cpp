// The mirror file through which Qt settings on a registry key are read. Any process of the
// user can write it; reading it gives the values or a format error, never a crash.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <sys/time.h>

#include <QFile>
#include <QSettings>
#include <QStringList>

#include <memory>
#include <string>

#include "settings/RegistrySettings.h"

namespace {

std::unique_ptr<QSettings>& settings() {
    static std::unique_ptr<QSettings> s;
    return s;
}

// Qt rereads a settings file whose size or time changed: every input gets a later time.
void touchLater(const std::string& path) {
    static long seconds = 1700000000;
    ++seconds;
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    tkxfuzz::useQtApplication();
    tkxfuzz::quietQtLog();
    settings() = RegistrySettings::open("HKEY_CURRENT_USER\\Software\\TalvexVPN\\Fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QSettings& s = *settings();
    const std::string path = s.fileName().toStdString();
    tkxfuzz::writeFile(path, std::string(tkxfuzz::text(data, size)));
    touchLater(path);
    s.sync();
    for (const QString& key : s.allKeys()) s.value(key);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    LLVMFuzzerInitialize(nullptr, nullptr);
    QSettings& s = *settings();
    s.setValue("scale", 100);
    s.setValue("installed", qlonglong(0x123456789));
    s.setValue("deviceCode", "abc123xyz0");
    s.setValue("servers", QStringList{"a", "bc"});
    s.setValue("blob", QByteArray("\x00\x01\xfe", 3));
    s.setValue("Window/geometry/width", 1280);
    s.sync();
    return {{"mirror", readFile(s.fileName())}};
}
