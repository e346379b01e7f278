/*
 * Stands in for the application object: invokables are counted by name, and some also change state
 * or emit the signal the pages wait for. Three subscriptions to the VPN controller keep its last
 * status, loss and missing block, from which isDisconnected decides whether a sign-out goes ahead
 * or asks first.
 */
#include "TestApp.h"

#include "desktop/Autostart.h"
#include "repository/LogoutException.h"
#include "testsupport/Process.h"

#include <QStandardPaths>

namespace screenstest {

TestApp::TestApp(rx::coordination mainThread) : mainThread(std::move(mainThread)) {
    settingsRepository->clear();
    translations.install();
    // The controller's subjects answer at subscription, so these handlers already run inside the
    // constructor. They stay with the controller present now; replacing vpn later does not move
    // them.
    follow.add(vpn->status().subscribe([this](const StatusPack& pack) { shownStatus = pack.status; }));
    follow.add(vpn->connectionLoss().subscribe([this](ConnectionLoss loss) { shownLoss = loss; }));
    follow.add(vpn->killSwitchBlockMissing().subscribe([this](bool missing) { shownBlockMissing = missing; }));
}

// Views may share the controller and keep it longer than this object; a later publication would
// then call handlers that write into a destroyed one.
TestApp::~TestApp() { follow.unsubscribe(); }

bool TestApp::isLogged() {
    ++calls["isLogged"];
    return logged;
}

bool TestApp::isDisconnected() {
    ++calls["isDisconnected"];
    // All four must hold: a DISCONNECTED status with a loss still reported, or with the block
    // missing, counts as not disconnected.
    return disconnected && shownStatus == DISCONNECTED && shownLoss == ConnectionLoss::None && !shownBlockMissing;
}

void TestApp::logoutFromMenu() {
    ++calls["logoutFromMenu"];
    // Goes through the counted invokable, so one menu sign-out also adds 1 to "isDisconnected".
    if (isDisconnected()) {
        emit logoutRequested();
    } else {
        emit logoutQuestionRequested();
    }
}

bool TestApp::devMode() {
    ++calls["devMode"];
    return developerMode;
}

void TestApp::openSubscribtionLink() { ++calls["openSubscribtionLink"]; }

void TestApp::displayLogsFolder() { ++calls["displayLogsFolder"]; }

QString TestApp::userLogin() { return storedLogin; }

std::string TestApp::appLocaleName() const {
    // Every stored language other than kLocaleEnglish is answered as Russian.
    return settingsRepository->language() == kLocaleEnglish ? kLanguageEnglish : kLanguageRussian;
}

void TestApp::setLocale(QString name) {
    ++calls["setLocale"];
    lastLocale = name;
    // A language without a file leaves the texts as written, as in the program.
    translations.load(name, QString::fromStdString(tkxtest::appDir()) + QStringLiteral("/translations/"));
    // Stored before localeChanged is emitted, so a handler that asks appLocaleName gets the new
    // language.
    settingsRepository->setLanguage(name.toStdString());
    emit localeChanged();
}

// The argument is part of the counted name. The :: on the call below picks the free function;
// without it the member would call itself endlessly.
void TestApp::setAutostart(bool on) {
    ++calls[on ? "setAutostart(true)" : "setAutostart(false)"];
    autostart = on;
    // The application object's own entry, in the emulated registry.
    ::setAutostart(on);
}

void TestApp::loginSucceded() { ++calls["loginSucceded"]; }

ChatServices TestApp::defaultChatServices() {
    ChatServices chat;
    // Needs a non-null error, as rethrowing a null one is undefined. Clauses are tried in order,
    // so a LogoutException ends silently in the first; other standard exceptions reach the handler
    // if one is set, and the rest are dropped.
    chat.rethrowLogout = [](std::exception_ptr error, const ErrorHandler& handler) {
        try {
            std::rethrow_exception(error);
        } catch (const LogoutException&) {
        } catch (std::exception& e) {
            if (handler) handler(e);
        } catch (...) {
        }
    };
    chat.logsFolder = [] {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
    };
    chat.locale = [] { return QLocale(); };
    chat.showLogsFolder = [] {};
    // Drops the handler and returns an empty connection, which tests false.
    chat.onSupportMessage = [](QObject*, std::function<void()>) { return QMetaObject::Connection(); };
    return chat;
}

}  // namespace screenstest
