// The QML tests of the components, the gesture and the navigation rules (tst_*.qml beside this
// file), run by Qt's QML test runner in private user folders, with the resources of the pages
// and the test application object as TkxApp and as each engine's screens context. Offscreen and without GPU effects
// when there is no display; under Xvfb as the program draws. A warning of our QML from an engine fails the test
// function during which it came (or the run, when none was running).
#include <stdlib.h>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTest>
#include <QtQuickTest>

#include <filesystem>
#include <string>

#include "QmlResources.h"
#include "TestApp.h"
#include "rx/rxqt.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/QmlWarnings.h"

namespace {

class Setup : public QObject {
    Q_OBJECT
 public slots:
    void applicationAvailable() {
        initQmlResources();
        QQuickStyle::setStyle("Material");
        // What the views' presenters hand on arrives on this, the views' own thread.
        loop = std::make_unique<rxqt::run_loop>();
        app = std::make_unique<screenstest::TestApp>(loop->observe_on_run_loop());
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        // The test runner's own message handler takes Qt's messages and passes none on: the
        // engine's warnings are read where the engine reports them.
        connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings) {
                const QString text = warning.toString();
                if (!tkxtest::isQmlFault(warning.messageType(), warning.url().toString(), text)) continue;
                if (!QTest::currentTestFunction()) {
                    tkxtest::qmlwarnings::record(text);
                    continue;
                }
                QTest::qFail(qPrintable("QML warning of our own: " + text), qPrintable(warning.url().toString()),
                             warning.line());
            }
        });
        provideScreensContext(*engine, *app);
        if (registered) return;
        registered = true;
        // Each test file has an engine of its own; all of them see this one object.
        static screenstest::TestApp* current = nullptr;
        current = app.get();
        qmlRegisterSingletonType<screenstest::TestApp>("com.talvex", 1, 0, "TkxApp", [](QQmlEngine*, QJSEngine*) {
            QQmlEngine::setObjectOwnership(current, QQmlEngine::CppOwnership);
            return current;
        });
        qmlRegisterType<StyleScheme>("com.talvex", 1, 0, "Style");
    }
    void cleanupTestCase() {
        app.reset();
        loop.reset();
    }

 private:
    std::unique_ptr<rxqt::run_loop> loop;
    std::unique_ptr<screenstest::TestApp> app;
    bool registered = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-screens-qml-test-");
    if (!::getenv("DISPLAY")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
    }
    QCoreApplication::setOrganizationName("TalvexVPN");
    QCoreApplication::setApplicationName("Talvex VPN");
    int rc = 0;
    {
        Setup setup;
        rc = quick_test_main_with_setup(argc, argv, "screens_qml", QUICK_TEST_SOURCE_DIR, &setup);
        if (!tkxtest::qmlwarnings::noneLeft("outside the QML tests' functions") && rc == 0) rc = 1;
    }
    if (root.rfind("/tmp/tkx-screens-qml-test-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}

#include "QmlTestRunner.moc"
