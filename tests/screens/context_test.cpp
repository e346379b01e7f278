// How the pages' views reach their services: a view made by a QML engine takes the screens
// context attached to that engine (each engine its own), and a view whose engine has none, or
// whose context lacks a service of the view's, logs the error, naming what is missing, and then
// survives everything QML can do to it (every invokable called, every property read and
// written, the view destroyed).
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>
#include <vector>

#include "PageHarness.h"
#include "ScreensView.h"
#include "TestApp.h"
#include "WebTestSupport.h"
#include "rx/rxqt.h"
#include "views/ChatView.h"
#include "views/HomeView.h"

namespace screenstest {
namespace {

const char* const kViews[] = {
    "AboutView", "AdsTrackerMalvareView", "ChatView",       "HomeView",     "LocationsView",
    "LoginView", "PreferencesView",       "PromoCodesView", "ReferralView", "SplitTunnelSettingsView"};

// One view of type `name`, made by `engine` as a page would make it; null when QML refused it.
std::unique_ptr<QObject> makeView(QQmlEngine& engine, const char* name) {
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import com.talvex 1.0\n%1 {}\n").arg(QLatin1String(name)).toUtf8(),
                      QUrl(QStringLiteral("qrc:/context-test/%1.qml").arg(QLatin1String(name))));
    std::unique_ptr<QObject> view(component.create());
    EXPECT_TRUE(view) << name << ": " << component.errorString().toStdString();
    return view;
}

// A value of `type` other than its default where one converts from 1 (true, 1, "1"), else the default.
QVariant otherValue(int type) {
    QVariant value(1);
    if (!value.convert(type)) value = QVariant(type, nullptr);
    return value;
}

// Calls every invokable of `view` with values other than the defaults, reads every property and
// writes those that can be written.
void exerciseEverything(QObject* view) {
    const QMetaObject* meta = view->metaObject();
    for (int i = ScreensView::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal || method.access() != QMetaMethod::Public) continue;
        SCOPED_TRACE(method.methodSignature().toStdString());
        std::vector<QVariant> values;
        for (int p = 0; p < method.parameterCount(); ++p) values.push_back(otherValue(method.parameterType(p)));
        QGenericArgument args[10];
        for (std::size_t p = 0; p < values.size(); ++p)
            args[p] = QGenericArgument(values[p].typeName(), values[p].constData());
        EXPECT_TRUE(method.invoke(view, Qt::DirectConnection, args[0], args[1], args[2], args[3], args[4], args[5],
                                  args[6], args[7], args[8], args[9]));
    }
    for (int i = ScreensView::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        SCOPED_TRACE(property.name());
        property.read(view);
        if (property.isWritable()) {
            EXPECT_TRUE(property.write(view, otherValue(property.userType())));
        }
    }
}

class ScreensContextTest : public ::testing::Test {
 protected:
    void SetUp() override { registerPageTypes(&app); }

    // Views are QObjects of this thread: what their presenters hand on is delivered here, never
    // from a worker while the test reads or destroys them.
    rxqt::run_loop loop;
    TestApp app{loop.observe_on_run_loop()};
};

TEST_F(ScreensContextTest, AViewTakesTheContextOfTheEngineThatMakesIt) {
    TestApp other{loop.observe_on_run_loop()};
    QQmlEngine first, second;
    provideScreensContext(first, app);
    provideScreensContext(second, other);
    ASSERT_EQ(screensContextOf(&first), &app);
    ASSERT_EQ(screensContextOf(&second), &other);

    const auto one = makeView(first, "HomeView");
    const auto two = makeView(second, "HomeView");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(qobject_cast<ScreensView*>(one.get())->context(), &app);
    EXPECT_EQ(qobject_cast<ScreensView*>(two.get())->context(), &other);
    // Each view asks its own context: the switch of an unpaid account, for the payment page.
    qobject_cast<HomeView*>(two.get())->toggleConnection();
    EXPECT_EQ(other.calls.value("openSubscribtionLink"), 1);
    EXPECT_EQ(app.calls.value("openSubscribtionLink"), 0);

    // Attached again: the engine's views from then on take the new one.
    provideScreensContext(second, app);
    EXPECT_EQ(screensContextOf(&second), &app);
    const auto three = makeView(second, "HomeView");
    ASSERT_TRUE(three);
    EXPECT_EQ(qobject_cast<ScreensView*>(three.get())->context(), &app);
    EXPECT_EQ(screensContextOf(nullptr), nullptr);
}

TEST_F(ScreensContextTest, AViewOfAnEngineWithoutContextSaysSoAndSurvivesWhatQmlDoesToIt) {
    QQmlEngine engine;
    for (const char* name : kViews) {
        SCOPED_TRACE(name);
        webtest::clearLog();
        std::unique_ptr<QObject> view = makeView(engine, name);
        ASSERT_TRUE(view);
        EXPECT_EQ(qobject_cast<ScreensView*>(view.get())->context(), nullptr);
        EXPECT_TRUE(webtest::logContains(std::string(name) + " of qrc:/context-test/" + name +
                                         ".qml has no screens context: provideScreensContext was not called"));

        exerciseEverything(view.get());
        view.reset();
    }
}

// The support page's own services come from the context too: a context without one of them
// leaves the page empty instead of failing in the middle of QML's making of it.
TEST_F(ScreensContextTest, ASupportViewWhoseContextLacksAChatServiceSaysWhichAndStaysEmpty) {
    const struct {
        const char* missing;
        void (*clear)(ChatServices&);
    } cases[] = {
        {"the sign-out funnel", [](ChatServices& c) { c.rethrowLogout = {}; }},
        {"the logs folder", [](ChatServices& c) { c.logsFolder = {}; }},
        {"the interface locale", [](ChatServices& c) { c.locale = {}; }},
        {"the file explorer on the logs folder", [](ChatServices& c) { c.showLogsFolder = {}; }},
        {"the support push messages", [](ChatServices& c) { c.onSupportMessage = {}; }},
    };
    QQmlEngine engine;
    provideScreensContext(engine, app);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        webtest::clearLog();
        app.chat = TestApp::defaultChatServices();
        c.clear(app.chat);
        std::unique_ptr<QObject> view = makeView(engine, "ChatView");
        ASSERT_TRUE(view);
        EXPECT_TRUE(webtest::logContains(std::string("ChatView: the support page needs ") + c.missing +
                                         "; the page stays empty"));
        EXPECT_EQ(qobject_cast<ChatView*>(view.get())->model(), nullptr);
        exerciseEverything(view.get());
        view.reset();
    }
}

}  // namespace
}  // namespace screenstest
