// Which Qt messages count as faults of our QML, and the guard recording them from a real QML
// engine while the handler in place still gets every message.
#include "testsupport/QmlWarnings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

#include "testsupport/Process.h"

namespace {

// Checks a classifier of Qt messages on a table of samples, then the recording guard on a live QML
// engine. The classifier looks at the level, the context's file and the text. The guard sits in
// Qt's chain of message handlers: it keeps the faults until take() and hands each message to the
// handler installed before it, so the order of installation matters.
TEST(QmlWarningsTest, TellsOurFaultsFromQtsOwnMessages) {
    // Built from the source folder, so the samples match wherever the project is checked out.
    const QString ours = QString::fromStdString(tkxtest::sourceDir()) + "/src/tkx/qml/HomeForm.qml";
    struct Case {
        QtMsgType type;
        QString file;
        QString text;
        bool fault;
    };
    const Case cases[] = {
        // Anything our files say, by the context's file or the text's lead.
        {QtWarningMsg, "qrc:/main.qml", "qrc:/main.qml:40: Unknown thing", true},
        {QtWarningMsg, "", "qrc:/CustomDialog/CustomDialog.qml:7:1: QML CustomDialog: something", true},
        {QtCriticalMsg, "file://" + ours, "file://" + ours + ":3: it broke", true},
        {QtWarningMsg, "", ours + ":3:5: it broke", true},
        // Loops and script errors, whichever file (Qt's own included) they name.
        {QtWarningMsg, "qrc:/qt-project.org/imports/QtQuick/Controls.2/Material/Dialog.qml",
         "qrc:/qt-project.org/imports/QtQuick/Controls.2/Material/Dialog.qml:50:5: QML Dialog: Binding loop detected "
         "for property \"implicitHeight\"",
         true},
        {QtWarningMsg, "", "Qt Quick Layouts: Polish loop detected. Aborting after two iterations.", true},
        {QtWarningMsg, "", "QQuickWindow: possible QQuickItem::polish() loop", true},
        {QtWarningMsg, "", "file:///elsewhere/x.qml:1: TypeError: Cannot read property 'width' of null", true},
        {QtWarningMsg, "", "file:///elsewhere/x.qml:1: ReferenceError: nothing is not defined", true},
        // Not ours: Qt's own files, other programs' QML, C++ sources, quiet levels.
        {QtWarningMsg, "qrc:/qt-project.org/imports/QtQuick/Controls.2/Material/Dialog.qml",
         "qrc:/qt-project.org/imports/QtQuick/Controls.2/Material/Dialog.qml:3: some notice", false},
        {QtWarningMsg, "", "file:///elsewhere/x.qml:1: some notice", false},
        {QtWarningMsg, QString::fromStdString(tkxtest::sourceDir()) + "/src/tkx/src/Logging.cpp",
         "the log folder is not writable", false},
        {QtWarningMsg, "", "QSslSocket: cannot resolve SSL_set_psk_use_session_callback", false},
        {QtDebugMsg, "qrc:/main.qml", "qrc:/main.qml:40: console.log of a page", false},
        {QtInfoMsg, "qrc:/main.qml", "qrc:/main.qml:40: TypeError in a quiet line", false},
    };
    // All rows run even when one fails, and the text printed with a failure shows which row it
    // was.
    for (const Case& c : cases) EXPECT_EQ(tkxtest::isQmlFault(c.type, c.file, c.text), c.fault) << c.text.toStdString();
}

// A Qt message handler is a plain function pointer and cannot capture anything, so what it
// receives has to be kept outside the test.
std::vector<QString> passedOn;

void earlierHandler(QtMsgType, const QMessageLogContext&, const QString& text) { passedOn.push_back(text); }

TEST(QmlWarningsTest, RecordsAnEnginesLoopsAndErrorsAndPassesEveryMessageOn) {
    int argc = 1;
    // QCoreApplication takes argc by reference and argv as writable strings, so all three are
    // locals that outlive it.
    char name[] = "qml_warnings_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Must come before install(), so that the guard finds this handler in place and passes
    // messages on to it.
    const QtMessageHandler before = qInstallMessageHandler(earlierHandler);
    tkxtest::qmlwarnings::install();
    tkxtest::qmlwarnings::install();  // twice: still one record per message, still chained
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // a needs b and b needs a, which makes the binding loop; c reads a name that does not
        // exist, which makes the ReferenceError. The URL lies outside our sources, so both count
        // for their kind and not for their file.
        component.setData(
            "import QtQml 2.15\n"
            "QtObject {\n"
            "    property int a: b\n"
            "    property int b: a + 1\n"
            "    property int c: missing.width\n"
            "}\n",
            QUrl(QStringLiteral("file:///elsewhere/Loop.qml")));
        std::unique_ptr<QObject> object(component.create());
        // Faulty bindings do not stop creation: the object exists and the errors come only as
        // messages. Null would mean that the source did not compile.
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        // Comes from C++ and names no QML file, so it must reach the earlier handler without being
        // recorded.
        qWarning("a warning of nobody's QML");
    }
    qInstallMessageHandler(before);

    const QStringList faults = tkxtest::qmlwarnings::take();
    const std::string listed = faults.join("\n").toStdString();
    // One loop and one script error. A guard chained to itself by the second install() would have
    // recorded them twice.
    EXPECT_EQ(faults.size(), 2) << listed;
    EXPECT_TRUE(faults.join("\n").contains("Binding loop detected for property")) << listed;
    EXPECT_TRUE(faults.join("\n").contains("ReferenceError: missing is not defined")) << listed;
    EXPECT_TRUE(tkxtest::qmlwarnings::take().isEmpty()) << "taken once";
    // The two faults and the plain warning make three; Qt may add messages of its own, so this is
    // a lower bound.
    EXPECT_GE(passedOn.size(), 3u);
    EXPECT_EQ(passedOn.back(), "a warning of nobody's QML");
}

}  // namespace
