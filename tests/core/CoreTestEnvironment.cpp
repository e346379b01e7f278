#include "CoreTestEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>
#include <mutex>

#include "testsupport/PrivateUserFolders.h"
#include "winshim/testing.h"

namespace {

std::string makeRoot() {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-core-test-");
    if (!::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return root;
}

const std::string& rootPath() {
    static const std::string root = makeRoot();
    return root;
}

// A standard mutex: Qt's own locks through futexes that the thread checker cannot see, and
// warnings come from worker threads.
std::mutex warningsMutex;
QStringList warnings;

void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::lock_guard<std::mutex> lock(warningsMutex);
        warnings << text;
    }
}

class Environment : public ::testing::Environment {
 public:
    void SetUp() override {
        rootPath();
        static int argc = 1;
        static char name[] = "core-test";
        static char* argv[] = {name, nullptr};
        QCoreApplication::setOrganizationName("TalvexVPN");
        QCoreApplication::setApplicationName("Talvex VPN");
        app_ = new QGuiApplication(argc, argv);
        qInstallMessageHandler(collect);
    }
    void TearDown() override {
        qInstallMessageHandler(nullptr);
        delete app_;
        const std::string root = rootPath();
        if (root.rfind("/tmp/tkx-core-test-", 0) == 0) {
            if (::chdir("/tmp") == 0) std::filesystem::remove_all(root);
        }
    }

 private:
    QGuiApplication* app_ = nullptr;
};

// Registered during static initialisation, so the folders exist before any test code runs.
[[maybe_unused]] ::testing::Environment* const environment = [] {
    rootPath();
    return ::testing::AddGlobalTestEnvironment(new Environment);
}();

}  // namespace

namespace coretest {

std::string root() { return rootPath(); }

QString appDataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

bool removeUnderRoot(const QString& path) {
    const QString prefix = QString::fromStdString(rootPath()) + "/";
    const QString absolute = QDir::cleanPath(path);
    if (path.isEmpty() || !QFileInfo(path).isAbsolute() || !absolute.startsWith(prefix) ||
        absolute.size() <= prefix.size()) {
        ADD_FAILURE() << "refusing to delete a folder outside the test's root: '" << path.toStdString() << "'";
        return false;
    }
    return QDir(absolute).removeRecursively();
}

void resetState() {
    removeUnderRoot(appDataDir());
    QDir().mkpath(appDataDir());
    winshim::testing::resetRegistry();
    winshim::testing::clearFailures();
    takeWarnings();
}

QStringList takeWarnings() {
    std::lock_guard<std::mutex> lock(warningsMutex);
    QStringList out = warnings;
    warnings.clear();
    return out;
}

}  // namespace coretest

// In sanitizer builds: Qt's offscreen platform plugin leaks its screen at exit. Full stacks
// let the leak check name the plugin, so that only its leaks are set aside and ours still count.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
