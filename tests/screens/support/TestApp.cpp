#include "TestApp.h"

#include <QQmlEngine>

#include "FlagsProvider.h"
#include "ImageHandle.h"
#include "views/HomeView.h"
#include "views/LocationsView.h"
#include "views/LoginView.h"

namespace screenstest {

TestApp::TestApp(rx::coordination mainThread) : mainThread(std::move(mainThread)) {
    settingsRepository->clear();
    setScreensApp(this);
}

TestApp::~TestApp() { setScreensApp(nullptr); }

void TestApp::registerQmlTypes(TestApp* app) {
    qmlRegisterUncreatableType<ImageHandle>("com.talvex", 1, 0, "ImageHandle",
                                            "ImageHandle is created by FlagProvider");
    qmlRegisterSingletonInstance("com.talvex", 1, 0, "TkxApp", app);
    qmlRegisterType<StyleScheme>("com.talvex", 1, 0, "Style");
    qmlRegisterType<HomeView>("com.talvex", 1, 0, "HomeView");
    qmlRegisterType<LoginView>("com.talvex", 1, 0, "LoginView");
    qmlRegisterType<LocationsView>("com.talvex", 1, 0, "LocationsView");
}

bool TestApp::isLogged() {
    ++calls["isLogged"];
    return logged;
}

bool TestApp::isDisconnected() {
    ++calls["isDisconnected"];
    return disconnected;
}

bool TestApp::devMode() {
    ++calls["devMode"];
    return developerMode;
}

void TestApp::openSubscribtionLink() { ++calls["openSubscribtionLink"]; }

void TestApp::displayLogsFolder() { ++calls["displayLogsFolder"]; }

QString TestApp::userLogin() { return storedLogin; }

void TestApp::setConnected(bool value) {
    ++calls[value ? "setConnected(true)" : "setConnected(false)"];
    connected = value;
    disconnected = !value;
}

void TestApp::loginSucceded() { ++calls["loginSucceded"]; }

}  // namespace screenstest
