// The receiver's settings file, which the user (or anything running as the user) can edit:
// loading gives whole, valid credentials or none (a file Qt's reader cannot take is moved
// aside first), and what loads saves and loads again.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "PushFuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <string>

#include "CredentialsFile.h"

namespace {

// Qt caches settings files by name and modification time: a new name for every input.
QString nextPath() {
    static unsigned count = 0;
    return QString::fromStdString(tkxfuzz::usePrivateFolders()) + "/credentials-" + QString::number(++count % 4096) +
           ".ini";
}

// A damaged file is moved aside under a dated name beside it: removed here with the input.
void removeWithKeptCopies(const QString& path) {
    QFile::remove(path);
    const QFileInfo info(path);
    for (const QString& kept : info.dir().entryList({info.fileName() + ".damaged-*"}, QDir::Files))
        QFile::remove(info.dir().filePath(kept));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    tkxfuzz::useQtApplication();
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = nextPath();
    tkxfuzz::writeFile(path.toStdString(), std::string(tkxfuzz::text(data, size)));
    const auto loaded = loadCredentials(path);
    removeWithKeptCopies(path);
    if (!loaded) return 0;
    FUZZ_CHECK(loaded->privateKey.size() == 32 && loaded->publicKey.size() == 65 && loaded->authSecret.size() == 16);
    const QString again = nextPath();
    FUZZ_CHECK(saveCredentials(again, *loaded));
    const auto reloaded = loadCredentials(again);
    QFile::remove(again);
    FUZZ_CHECK(reloaded && *reloaded == *loaded);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    LLVMFuzzerInitialize(nullptr, nullptr);
    const QString path = nextPath();
    saveCredentials(path, pushfuzz::receiverCredentials());
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const std::string saved = file.readAll().toStdString();
    file.close();
    QFile::remove(path);
    return {{"credentials", saved}, {"other-groups", "[General]\nx=1\n\n" + saved}};
}
