/*
 * Gives a test program its private folders and environment variables before main, then a
 * QApplication, an rx run loop and a message handler for the time the tests run. Warnings gather
 * in one list until takeWarnings empties it. mainThread() needs the run loop, so it may be called
 * only between SetUp and TearDown.
 */
#include "AppTestEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMutex>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "rx/rxqt.h"
#include "testsupport/PrivateUserFolders.h"

namespace {

std::string makeRoot() {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-app-test-");
    // The single-instance locks of this program and of the receivers it starts
    // live in the runtime folder: a private one keeps them apart from other tests.
    const std::string runtime = root + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // A platform chosen by the caller stays in force.
    if (!::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Toasts stay in the emulated surface: no desktop session's notifications pop up.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").c_str(), 1);
    return root;
}

const std::string& rootPath() {
    // Made once, at the first call; later calls return the same folder.
    static const std::string root = makeRoot();
    return root;
}

std::unique_ptr<rxqt::run_loop> runLoop;

// Qt calls the handler on the thread that logs, so the list needs a lock.
QMutex warningsMutex;
QStringList warnings;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&warningsMutex);
        warnings << text;
    }
    std::fprintf(stderr, "%s%s%s\n",
                 context.category && std::strcmp(context.category, "default") ? context.category : "",
                 context.category && std::strcmp(context.category, "default") ? ": " : "", qPrintable(text));
}

class Environment : public ::testing::Environment {
 public:
    void SetUp() override {
        rootPath();
        // QApplication keeps references to argc and argv, which must live as long as it does.
        static int argc = 1;
        static char name[] = "app-test";
        static char* argv[] = {name, nullptr};
        QCoreApplication::setOrganizationName("TalvexVPN");
        QCoreApplication::setOrganizationDomain("org");
        QCoreApplication::setApplicationName("Talvex VPN");
        app_ = new QApplication(argc, argv);
        runLoop = std::make_unique<rxqt::run_loop>();
        qInstallMessageHandler(collect);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, so the run loop goes while the application
        // still exists.
        qInstallMessageHandler(nullptr);
        runLoop.reset();
        delete app_;
        const std::string root = rootPath();
        // Only a folder with this program's prefix is removed, and the process leaves it first.
        if (root.rfind("/tmp/tkx-app-test-", 0) == 0) {
            if (::chdir("/tmp") == 0) std::filesystem::remove_all(root);
        }
    }

 private:
    QApplication* app_ = nullptr;
};

// Initialised before main, so the variables are set before Qt starts; GoogleTest owns and deletes
// the Environment.
[[maybe_unused]] ::testing::Environment* const environment = [] {
    rootPath();
    return ::testing::AddGlobalTestEnvironment(new Environment);
}();

}  // namespace

namespace apptest {

std::string root() { return rootPath(); }

rx::coordination mainThread() { return runLoop->observe_on_run_loop(); }

QStringList takeWarnings() {
    // Copying and clearing under one lock keeps a message from being lost between the two.
    QMutexLocker lock(&warningsMutex);
    QStringList out = warnings;
    warnings.clear();
    return out;
}

}  // namespace apptest
