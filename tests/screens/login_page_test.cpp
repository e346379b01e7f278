// The sign-in page in its window against the web-API simulator: a user types the address and
// the password, signs in, is told in words when the service fails (apart from the fields, which
// stay as they were typed), and at the device limit signs one device out from the list.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QQuickItem>

#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "PageHarness.h"
#include "RepositoryFixture.h"
#include "TestApp.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "views/LoginView.h"
#include "winshim/testing.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

class LoginPageTest : public repotest::RepositoryFixture {
 protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        discover();
        app.mainThread = loop->observe_on_run_loop();
        app.executer = executer;
        app.storedLogin = "";
        harness = std::make_unique<PageHarness>(app, folder.qpath() + "/flags");
        ASSERT_NE(harness->window(), nullptr);
        emit app.gotoLoginPage();
        ASSERT_NE(harness->waitFor("loginButton"), nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
    }
    void TearDown() override {
        harness.reset();
        RepositoryFixture::TearDown();
    }
    void signInAs(const std::string& email, const std::string& password) {
        ASSERT_TRUE(harness->type("loginEmailField", QString::fromStdString(email)));
        ASSERT_TRUE(harness->type("loginPasswordField", QString::fromStdString(password)));
        ASSERT_TRUE(harness->click("loginButton"));
    }

    // A new sign-in page, as a sign-out puts it up; `byService`: the service made that sign-out
    // (none: the application object says nothing of it).
    void signedOut(std::optional<bool> byService) {
        if (byService) app.sessionEndedByService = *byService;
        emit app.gotoLoginPage();
        ASSERT_TRUE(harness->waitUntilStill());
        ASSERT_NE(harness->waitFor("loginButton"), nullptr);
    }
    // The page as shown now, once it rests, in both palettes at the smallest and the largest scale.
    void pictures(const QString& state) {
        EXPECT_EQ(harness->pictureBothPalettes(state, {0.7, 1.8}).join("\n").toStdString(), "");
    }
    // The failure told on the form `prefix` ("login", "signUp", "recovery"), if it shows.
    QString serviceMessage(const QString& prefix) const {
        QQuickItem* message = harness->find(prefix + "ServiceMessage");
        return message && message->isVisible() ? message->property("text").toString() : QString();
    }
    // No field of the form shows an error: nothing the user typed is wrong.
    void expectNoFieldInAlert(const QString& prefix) const {
        for (const QString& field : {prefix + "EmailField", prefix + "PasswordField"})
            if (QQuickItem* item = harness->find(field)) {
                EXPECT_FALSE(item->property("alert").toBool()) << field.toStdString() << " in alert";
            }
        QQuickItem* line = harness->find("errorLine");
        EXPECT_FALSE(line && line->isVisible())
            << "a field's error line shows " << line->property("text").toString().toStdString();
    }

    TestApp app{rx::observe_on_event_loop()};
    tkxtest::TempDir folder;
    std::unique_ptr<PageHarness> harness;
};

TEST_F(LoginPageTest, AUserSignsIn) {
    signInAs(sim.demoEmail, sim.demoPassword);
    ASSERT_TRUE(tkxtest::spinUntil([this] { return app.calls.value("loginSucceded") == 1; }, 20s));
    EXPECT_NE(harness->find("busyFrame"), nullptr) << "the application carries on under the overlay";
}

TEST_F(LoginPageTest, AWrongPasswordIsToldApartFromTheFields) {
    signInAs(sim.demoEmail, "not the password");
    ASSERT_TRUE(tkxtest::spinUntil([this] { return serviceMessage("login") == "Wrong e-mail or password"; }, 20s));
    expectNoFieldInAlert("login");
    EXPECT_EQ(harness->find("busyFrame"), nullptr);
    // A field's own error and the last request's failure are not told together.
    ASSERT_TRUE(harness->type("loginEmailField", "not an address"));
    ASSERT_TRUE(harness->click("loginButton"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return serviceMessage("login").isEmpty(); }));
    QQuickItem* line = harness->find("errorLine");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
}

// The web API failing: each form of the page (sign-in, sign-up, recovery) says what went wrong and
// what to do, apart from its fields, in the user's words and language, never the transport's or
// the parser's text, whole at either end of the scale.
TEST_F(LoginPageTest, AFailingServiceIsToldApartFromTheFields) {
    const struct {
        const char* fault;
        const char* told;
    } cases[] = {
        {"500", "The service could not handle the request. Try again in a few minutes."},
        {"drop", "Cannot connect to the service. Check your internet connection and try again."},
        {"invalid", "The service's reply could not be read. Try again later or update the program."},
    };
    const QString email = QString::fromStdString(sim.demoEmail);
    // Each opens its form from the one before, and fills it in.
    const struct {
        const char* name;
        const char* prefix;
        const char* path;
        std::function<void()> fillIn;
        const char* button;
    } forms[] = {
        {"login", "login", "auth",
         [&] {
             if (harness->find("recoveryBackButton")) {
                 ASSERT_TRUE(harness->click("recoveryBackButton"));
             }
             ASSERT_NE(harness->waitFor("loginEmailField"), nullptr);
             ASSERT_TRUE(harness->type("loginEmailField", email));
             ASSERT_TRUE(harness->type("loginPasswordField", "a password"));
         },
         "loginButton"},
        {"signup", "signUp", "register-pw",
         [&] {
             ASSERT_TRUE(harness->click("signUpTab"));
             ASSERT_NE(harness->waitFor("signUpEmailField"), nullptr);
             ASSERT_TRUE(harness->type("signUpEmailField", "new-" + email));
             ASSERT_TRUE(harness->type("signUpPasswordField", "password1"));
         },
         "signUpButton"},
        {"recovery", "recovery", "recover",
         [&] {
             ASSERT_TRUE(harness->click("signInTab"));
             ASSERT_NE(harness->waitFor("passwordRecoveryButton"), nullptr);
             ASSERT_TRUE(harness->waitUntilStill());
             ASSERT_TRUE(harness->click("passwordRecoveryButton"));
             ASSERT_NE(harness->waitFor("recoveryEmailField"), nullptr);
             ASSERT_TRUE(harness->type("recoveryEmailField", email));
         },
         "recoverButton"},
    };
    for (const char* locale : {"en_US", "ru_RU"}) {
        app.setLocale(locale);
        const QString prefix = app.appLocaleName() == "ru" ? "ru-" : "";
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(locale) + " " + form.name);
            ASSERT_TRUE(harness->waitUntilStill());
            ASSERT_NO_FATAL_FAILURE(form.fillIn());
            ASSERT_TRUE(harness->waitUntilStill());
            for (const auto& c : cases) {
                SCOPED_TRACE(c.fault);
                const QString told = QCoreApplication::translate("RequestFailure", c.told);
                if (!prefix.isEmpty()) {
                    EXPECT_NE(told, c.told) << "not translated";
                }
                sim.fault(form.path, c.fault, 1);
                ASSERT_TRUE(harness->click(form.button));
                ASSERT_TRUE(tkxtest::spinUntil([&] { return serviceMessage(form.prefix) == told; }, 20s))
                    << serviceMessage(form.prefix).toStdString();
                expectNoFieldInAlert(form.prefix);
                EXPECT_EQ(harness->find("busyFrame"), nullptr);
                pictures(prefix + form.name + "-web-api-" + c.fault);
            }
        }
    }
    app.setLocale("en_US");
}

// After a sign-out the service made (a page's request, or a push, said the session is over), the
// sign-in page says why, in the interface's language, where a failed sign-in is told, and laid out
// whole in both palettes; it goes once the user does something on the page (types in a field,
// presses "Login", opens the other forms). A sign-out the user asked for shows nothing.
TEST_F(LoginPageTest, ASignOutTheServiceMadeIsToldUntilTheUserActs) {
    const QString ended = "Your session has ended. Please sign in again.";
    ASSERT_NO_FATAL_FAILURE(signedOut(false));
    EXPECT_EQ(serviceMessage("login"), "") << "the user signed out";

    const struct {
        const char* act;
        std::function<void()> run;
    } acts[] = {
        {"types the address", [&] { ASSERT_TRUE(harness->type("loginEmailField", "a")); }},
        {"types the password", [&] { ASSERT_TRUE(harness->type("loginPasswordField", "b")); }},
        {"presses Login with nothing typed", [&] { ASSERT_TRUE(harness->click("loginButton")); }},
        {"opens the sign-up form", [&] { ASSERT_TRUE(harness->click("signUpTab")); }},
        {"opens the password recovery", [&] { ASSERT_TRUE(harness->click("passwordRecoveryButton")); }},
    };
    for (const auto& [act, run] : acts) {
        SCOPED_TRACE(act);
        ASSERT_NO_FATAL_FAILURE(signedOut(true));
        EXPECT_EQ(serviceMessage("login"), ended);
        ASSERT_NO_FATAL_FAILURE(run());
        EXPECT_TRUE(tkxtest::spinUntil([&] { return serviceMessage("login") != ended; }, 10s))
            << "still told after the user acted";
        if (harness->find("signInTab")) {
            ASSERT_TRUE(harness->click("signInTab"));
        }
        EXPECT_NE(serviceMessage("login"), ended) << "told again on the way back";
    }

    // Told until then, whatever happens meanwhile: the language changes, the palette, the scale.
    ASSERT_NO_FATAL_FAILURE(signedOut(true));
    pictures("login-session-ended");
    EXPECT_EQ(serviceMessage("login"), ended);
    app.setLocale("ru_RU");
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return serviceMessage("login") == QString::fromUtf8("Сеанс завершён. Войдите снова."); }, 10s))
        << serviceMessage("login").toStdString();
    pictures("ru-login-session-ended");
    app.setLocale("en_US");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return serviceMessage("login") == ended; }, 10s));

    // Told by the page made after that sign-out only, not by one made again later.
    ASSERT_NO_FATAL_FAILURE(signedOut(std::nullopt));
    EXPECT_EQ(serviceMessage("login"), "");
}

// The sign-up form opened after a sign-out the service made is laid out as after one the user
// made: the notice that the session ended goes as the form opens and leaves nothing of its room
// behind. Its parts stand where they stand otherwise, whole, in both palettes, at the default
// scale the page was made at (pictured as signup-after-<manual|forced>-sign-out-<palette>).
TEST_F(LoginPageTest, SignUpAfterASignOutTheServiceMadeIsLaidOutAsAfterOneTheUserMade) {
    const QStringList parts = {"signInTab",    "signUpEmailField",         "signUpPasswordField",
                               "signUpButton", "alreadyHaveAccountButton", "termsText"};
    harness->setScale(0.8);
    std::map<bool, std::vector<QRectF>> laidOut;
    for (const bool byService : {false, true}) {
        SCOPED_TRACE(byService ? "after the service's sign-out" : "after the user's sign-out");
        ASSERT_NO_FATAL_FAILURE(signedOut(byService));
        ASSERT_TRUE(harness->click("signUpTab"));
        ASSERT_NE(harness->waitFor("termsText"), nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
        for (const QString& name : parts) {
            QQuickItem* part = harness->find(name);
            ASSERT_NE(part, nullptr) << name.toStdString();
            laidOut[byService].push_back(part->mapRectToScene(part->boundingRect()));
        }
        for (const bool dark : {false, true}) {
            harness->setDarkPalette(dark);
            EXPECT_FALSE(harness
                             ->grab(QString("signup-after-%1-sign-out-%2")
                                        .arg(byService ? "forced" : "manual", dark ? "dark" : "light"))
                             .isNull());
            EXPECT_EQ(harness->layoutProblems().join("\n").toStdString(), "") << (dark ? "dark" : "light");
        }
        harness->setDarkPalette(false);
    }
    for (int i = 0; i < parts.size(); ++i) {
        const QRectF manual = laidOut[false][i], forced = laidOut[true][i];
        EXPECT_LT((forced.topLeft() - manual.topLeft()).manhattanLength() + std::abs(forced.height() - manual.height()),
                  0.5)
            << parts[i].toStdString() << " at y " << forced.y() << ", " << forced.height() << " high; after the "
            << "user's sign-out at y " << manual.y() << ", " << manual.height() << " high";
    }
    harness->setScale(1.0);
}

// The page may go while its request runs (a forced navigation): the overlay must not stay.
TEST_F(LoginPageTest, APageLeftDuringARequestLeavesNoOverlay) {
    sim.fault("auth", "stall", 1);
    signInAs(sim.demoEmail, sim.demoPassword);
    ASSERT_TRUE(tkxtest::spinUntil([this] { return harness->find("busyFrame") != nullptr; }, PageHarness::kPatience));
    emit app.gotoMainPage();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    // The page goes once the event loop deletes it.
    EXPECT_TRUE(tkxtest::spinUntil(
        [this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return harness->find("busyFrame") == nullptr;
        },
        5s));
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);
}

// A sign-in this computer cannot keep: a dialog says so and why, and once it is closed the page
// is as the user left it, ready for the next try.
TEST_F(LoginPageTest, ASignInThatCannotBeKeptIsToldInADialog) {
    winshim::testing::failCall("CryptProtectData", ERROR_ACCESS_DENIED, -1);
    signInAs(sim.demoEmail, sim.demoPassword);
    const bool told = harness->waitUntilOpen("signInNotKeptDialog");
    winshim::testing::failCall("CryptProtectData", ERROR_ACCESS_DENIED, 0);
    ASSERT_TRUE(told);
    QQuickItem* text = harness->find("dialogText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(),
              LoginView::notKeptSentence(ISettingsRepository::TokenStorage::NotProtected));
    EXPECT_EQ(harness->find("busyFrame"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    harness->grab("login-not-kept");

    ASSERT_TRUE(harness->click("signInNotKeptOk"));
    ASSERT_TRUE(harness->waitUntilClosed("signInNotKeptDialog"));
    EXPECT_EQ(harness->find("loginEmailField")->property("text").toString(), QString::fromStdString(sim.demoEmail));
    EXPECT_EQ(harness->find("loginPasswordField")->property("text").toString(),
              QString::fromStdString(sim.demoPassword));
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);

    // The next press tries once more, and signs in now that the session can be kept.
    ASSERT_TRUE(harness->click("loginButton"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return app.calls.value("loginSucceded") == 1; }, 20s));
}

// After a sign-out the VPN service refuses to let go of the kill switch's block: the sign-in page
// says, in the home page's words, that traffic may be held, laid out in both palettes at either
// end of the scale, and the notice goes once the block has gone.
TEST_F(LoginPageTest, ARefusedReleaseIsToldWhileItHolds) {
    const auto notice = [this] {
        QQuickItem* item = harness->find("loginTrafficNotice");
        return item && item->isVisible() ? item->property("text").toString() : QString();
    };
    EXPECT_EQ(notice(), QString());
    app.vpn->setKillSwitchReleaseFailing(true);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !notice().isEmpty(); }, 10s));
    EXPECT_EQ(notice(), QStringLiteral("The VPN service has not turned the kill switch off yet, so your traffic may be "
                                       "held. Retrying…"));
    pictures("login-release-failing");
    ASSERT_NE(harness->find("loginButton"), nullptr);
    EXPECT_TRUE(harness->find("loginButton")->isVisible()) << "the form stays usable under the notice";

    app.vpn->setKillSwitchReleaseFailing(false);
    EXPECT_TRUE(tkxtest::spinUntil([&] { return notice().isEmpty(); }, 10s));
}

TEST_F(LoginPageTest, AtTheDeviceLimitOneDeviceIsSignedOut) {
    const std::string email =
        "page-full-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid()) + "@tkx.test";
    sim.control("account", {{"email", email},
                            {"password", "secret-1"},
                            {"paid_till", std::time(nullptr) + 86400},
                            {"device_limit", 1},
                            {"devices", {"f00dfeed01"}}});
    signInAs(email, "secret-1");
    ASSERT_TRUE(tkxtest::spinUntil([this] { return harness->find("disconnect_f00dfeed01") != nullptr; }, 20s));
    EXPECT_EQ(harness->find("busyFrame"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    harness->grab("devices-from-service");

    // "Cancel" leaves the list and sends nothing.
    ASSERT_TRUE(harness->click("disconnect_f00dfeed01"));
    ASSERT_TRUE(harness->waitUntilOpen("disconnectDeviceDialog"));
    ASSERT_TRUE(harness->click("disconnectDeviceCancel"));
    ASSERT_TRUE(harness->waitUntilClosed("disconnectDeviceDialog"));
    EXPECT_NE(harness->find("devicesList"), nullptr);

    // From the keyboard: Esc cancels too; Enter is "OK".
    ASSERT_TRUE(harness->click("disconnect_f00dfeed01"));
    ASSERT_TRUE(harness->waitUntilOpen("disconnectDeviceDialog"));
    ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("disconnectDeviceDialog"));
    EXPECT_NE(harness->find("devicesList"), nullptr);
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);

    ASSERT_TRUE(harness->click("disconnect_f00dfeed01"));
    ASSERT_TRUE(harness->waitUntilOpen("disconnectDeviceDialog"));
    ASSERT_TRUE(harness->pressKey(Qt::Key_Return));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return app.calls.value("loginSucceded") == 1; }, 20s));
    EXPECT_NE(harness->find("loginButton"), nullptr) << "back on the sign-in area";
    EXPECT_EQ(repotest::WebSimProcess::jq(".accounts[\"" + email + "\"].devices | map(.id) | index(\"f00dfeed01\")",
                                          sim.stateJson()),
              "null");
}

}  // namespace
}  // namespace screenstest
