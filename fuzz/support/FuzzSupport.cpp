/*
 * Gives fuzz targets their process set-up and the failure exit behind FUZZ_CHECK. The root
 * folder's path lives in one function-local string: usePrivateFolders fills it on the first call
 * and registers removeRoot, which reads the same string at exit. The Qt application and the
 * message handler do not depend on it.
 */
#include "FuzzSupport.h"

#include "FuzzTarget.h"
#include "testsupport/PrivateUserFolders.h"

#include <errno.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tkxfuzz {

namespace {

std::string& rootPath() {
    static std::string root;
    return root;
}

void removeRoot() {
    const std::string& root = rootPath();
    // Only the folder made for this process, never anything else.
    if (root.rfind("/tmp/tkx-fuzz-", 0) != 0) return;
    // Leaves the folder before deleting it; if that fails, nothing is removed.
    if (::chdir("/tmp") != 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void dropMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

const std::string& usePrivateFolders() {
    std::string& root = rootPath();
    if (root.empty()) {
        root = tkxtest::usePrivateUserFolders(std::string("tkx-fuzz-") + program_invocation_short_name + "-");
        // Registered after rootPath() has built its string, so at exit this runs before that
        // string is destroyed.
        std::atexit(removeRoot);
    }
    return root;
}

void useQtApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps references to argc and argv, so they must outlive it; hence the
    // static storage.
    static int argc = 1;
    static char name[] = "tkx-fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

void quietQtLog() { qInstallMessageHandler(dropMessage); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("fuzz: cannot write " + path);
}

void checkFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

}  // namespace tkxfuzz
