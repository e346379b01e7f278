#include "testsupport/QmlWarnings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "testsupport/Process.h"

namespace tkxtest {

namespace {

// Texts that report a fault of the QML around them, whichever file they name.
const char* const kFaultTexts[] = {
    "Binding loop detected",
    "Polish loop detected",          // Qt Quick Layouts
    "Detected recursive rearrange",  // Qt Quick Layouts
    "polish() loop",
    "Possible anchor loop",
    "ReferenceError",
    "TypeError",
    "RangeError",
    "Cannot read property",
    "is not a function",
    "Unable to assign",
    "Cannot assign",
    "Detected anchors on an item that is managed by a layout",
};

// Warnings of Qt's own that name one of our files or read like a fault, but report none of
// ours, each with the reason it is let through.
struct Allowed {
    const char* text;
    const char* reason;
};
const std::vector<Allowed> kAllowed = {};

// "qrc:/a/B.qml:12:5: text", "file:///x/B.qml:3: text", "/x/B.qml:3: text": the file named first.
QString fileOfText(const QString& text) {
    static const QRegularExpression lead(QStringLiteral(R"(^((?:qrc|file):/[^\s:]*|/[^\s:]+\.(?:qml|js|mjs)):\d+)"));
    const auto match = lead.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool ourFile(const QString& file) {
    if (file.isEmpty()) return false;
    if (file.startsWith(QLatin1String("qrc:/")))
        return !file.startsWith(QLatin1String("qrc:/qt-project.org/")) &&
               !file.startsWith(QLatin1String("qrc:///qt-project.org/"));
    QString path = file;
    if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
    if (!path.endsWith(QLatin1String(".qml")) && !path.endsWith(QLatin1String(".js"))) return false;
    static const QString source = QDir::cleanPath(QString::fromStdString(sourceDir())) + QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(source);
}

std::mutex recordedMutex;
QStringList recorded;
std::atomic<QtMessageHandler> previous{nullptr};

void guard(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QString file = QString::fromUtf8(context.file);
    if (isQmlFault(type, file, text)) qmlwarnings::record(text.startsWith(file) ? text : file + ": " + text);
    if (QtMessageHandler next = previous.load()) next(type, context, text);
}

class FailingListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        const QStringList faults = qmlwarnings::take();
        if (!faults.isEmpty())
            ADD_FAILURE() << "QML warnings of our own during this test:\n  "
                          << faults.join(QStringLiteral("\n  ")).toStdString();
    }
};

}  // namespace

bool isQmlFault(QtMsgType type, const QString& file, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return false;
    for (const Allowed& allowed : kAllowed)
        if (text.contains(QLatin1String(allowed.text))) return false;
    if (ourFile(file) || ourFile(fileOfText(text))) return true;
    for (const char* fault : kFaultTexts)
        if (text.contains(QLatin1String(fault))) return true;
    return false;
}

namespace qmlwarnings {

void install() {
    const QtMessageHandler before = qInstallMessageHandler(guard);
    if (before != guard) previous = before;
}

QStringList take() {
    std::lock_guard<std::mutex> lock(recordedMutex);
    QStringList taken;
    taken.swap(recorded);
    return taken;
}

void record(const QString& message) {
    std::lock_guard<std::mutex> lock(recordedMutex);
    if (!recorded.contains(message)) recorded << message;
}

void failTestsOnThem() {
    static bool added = false;
    if (added) return;
    added = true;
    // Appended: googletest tells the listeners of a test's end last first, so the failure is
    // in before the printer reports the test.
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailingListener);
}

bool noneLeft(const char* when) {
    const QStringList faults = take();
    if (faults.isEmpty()) return true;
    std::fprintf(stderr, "QML warnings of our own %s:\n  %s\n", when, qPrintable(faults.join(QStringLiteral("\n  "))));
    return false;
}

}  // namespace qmlwarnings
}  // namespace tkxtest
