// The pages' tests run against a stand-in for the application object (screenstest::TestApp),
// registered as the same QML singleton: a page that binds to a property or calls a member the
// real object lacks would pass there and fail in the program. Both objects' own QML surfaces
// (properties with their types and change signals, signals with their parameters, invokable
// members) must be the same; every difference is listed.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>

#include <set>
#include <string>

#include "TestApp.h"
#include "app/TKXApplication.h"

namespace {

struct Surface {
    std::set<std::string> properties, signalSet, invokables;
};

std::string parameterNames(const QMetaMethod& m) {
    std::string names;
    for (const QByteArray& name : m.parameterNames()) names += (names.empty() ? "" : ", ") + name.toStdString();
    return names;
}

// What the class itself declares (not its bases): QML sees the bases' members too, but those
// are Qt's own on both sides.
Surface surfaceOf(const QMetaObject& meta) {
    Surface s;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        std::string text = std::string(p.typeName()) + " " + p.name();
        if (p.hasNotifySignal()) text += " notify " + p.notifySignal().name().toStdString();
        s.properties.insert(text);
    }
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.access() != QMetaMethod::Public) continue;
        const std::string signature = m.methodSignature().toStdString();
        if (m.methodType() == QMetaMethod::Signal) s.signalSet.insert(signature + " (" + parameterNames(m) + ")");
        else s.invokables.insert(std::string(m.typeName()) + " " + signature);
    }
    return s;
}

// "only in the application: ..." and "only in the test's object: ..." lines; empty when equal.
std::string differences(const char* what, const std::set<std::string>& app, const std::set<std::string>& test) {
    std::string out;
    for (const std::string& item : app)
        if (!test.count(item)) out += std::string(what) + " only in the application: " + item + "\n";
    for (const std::string& item : test)
        if (!app.count(item)) out += std::string(what) + " only in the test's object: " + item + "\n";
    return out;
}

TEST(QmlSurface, TheTestsApplicationObjectShowsQmlWhatTheRealOneShows) {
    const Surface app = surfaceOf(TKXApplication::staticMetaObject);
    Surface test = surfaceOf(screenstest::TestApp::staticMetaObject);
    // The QML tests' own question: how often a member was called.
    ASSERT_EQ(test.invokables.erase("int callCount(QString)"), 1u);

    ASSERT_FALSE(app.properties.empty());
    ASSERT_FALSE(app.signalSet.empty());
    ASSERT_FALSE(app.invokables.empty());
    EXPECT_EQ(differences("property", app.properties, test.properties) +
                  differences("signal", app.signalSet, test.signalSet) +
                  differences("invokable", app.invokables, test.invokables),
              "");
}

}  // namespace
