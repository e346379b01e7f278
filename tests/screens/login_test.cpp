// The sign-in pages' view and presenter against the web-API simulator, through the real login
// repository and web transport: what the checks let through, what the service receives, the
// device limit with the sign-out of one device, registration and recovery, and the failures of
// the service told in the user's words in either language.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <ctime>

#include "RepositoryFixture.h"
#include "TestApp.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/SpinUntil.h"
#include "views/LoginView.h"
#include "winshim/testing.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;
using repotest::WebSimProcess;

std::string uniqueEmail(const char* what) {
    static int n = 0;
    return std::string(what) + "-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++n) + "@tkx.test";
}

class LoginTest : public repotest::RepositoryFixture {
 protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        discover();
        app.mainThread = loop->observe_on_run_loop();
        app.executer = executer;
        app.palette = &palette;
        palette.applyDarkPalette();
        view = std::make_unique<LoginView>(app);
    }
    void TearDown() override {
        view.reset();
        RepositoryFixture::TearDown();
    }
    int requestsTo(const std::string& path) {
        return std::stoi(WebSimProcess::jq("map(select(.path == \"/" + path + "\")) | length", sim.requestsJson()));
    }
    std::string lastBodyField(const std::string& path, const std::string& field) {
        return WebSimProcess::jq("map(select(.path == \"/" + path + "\")) | last | .body | fromjson | ." + field,
                                 sim.requestsJson());
    }
    void addAccount(const std::string& email, const std::string& password, int deviceLimit = 3,
                    std::vector<std::string> devices = {}) {
        sim.control("account", {{"email", email},
                                {"password", password},
                                {"paid_till", std::time(nullptr) + 86400},
                                {"device_limit", deviceLimit},
                                {"devices", devices}});
    }
    bool waitFor(const std::function<bool()>& done) { return tkxtest::spinUntil(done, 20s); }

    TestApp app{rx::observe_on_event_loop()};
    StyleScheme palette;
    std::unique_ptr<LoginView> view;
};

TEST_F(LoginTest, ChecksShowTheirTextsAndSendNothing) {
    struct Case {
        const char* name;
        bool registration;
        QString login, password;
        QString loginError, passwordError;
        bool hint;
    };
    const QString rule = LoginView::passwordRuleText();
    // A request shows the overlay as it starts, before the call returns.
    QSignalSpy busy(view.get(), &LoginView::showBusyIndicator);
    const Case cases[] = {
        {"both empty", false, "", "", "Enter E-mail", "Enter Password", false},
        {"no address", false, "user-at-host", "secret", "Wrong login!", "", false},
        {"registration: no digit", true, "new@tkx.test", "abcdefgh", "", rule, false},
        {"registration: a blank", true, "new@tkx.test", "abcd efg1", "", rule, false},
        {"registration: a letter outside A-Z", true, "new@tkx.test", "abcdéfg1", "", rule, false},
        {"registration: seven", true, "new@tkx.test", "abcdef1", "", rule, false},
        {"registration: no address", true, "", "abcdefg1", "Enter E-mail", rule, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registration) view->registrationPageInit();
        else view->loginPageInit();
        c.registration ? view->registrationRequested(c.login, c.password) : view->loginRequested(c.login, c.password);
        EXPECT_EQ(view->loginErrorString(), c.loginError);
        EXPECT_EQ(view->passwordErrorString(), c.passwordError);
        EXPECT_EQ(view->isPasswordHint(), c.hint);
        EXPECT_EQ(busy.count(), 0) << "a request started";
    }
    EXPECT_EQ(requestsTo("auth") + requestsTo("register-pw"), 0);
}

TEST_F(LoginTest, SignInSendsTheAddressTrimmedAndThePasswordAsTyped) {
    // A password the rule of registration would refuse is still sent at sign-in.
    const std::string email = uniqueEmail("blanks");
    addAccount(email, "  pa ss  ");
    QSignalSpy busy(view.get(), &LoginView::showBusyIndicator);
    view->loginRequested(QString::fromStdString("  " + email + " "), "  pa ss  ");
    ASSERT_TRUE(waitFor([this] { return app.calls.value("loginSucceded") == 1; }));
    EXPECT_EQ(lastBodyField("auth", "email"), "\"" + email + "\"");
    EXPECT_EQ(lastBodyField("auth", "password"), "\"  pa ss  \"");
    EXPECT_EQ(busy.count(), 1);
    EXPECT_EQ(settings->login(), email);
}

TEST_F(LoginTest, AWrongPasswordShowsTheServiceMessageAndKeepsTheCapitals) {
    QSignalSpy hide(view.get(), &LoginView::hideBusyIndicator);
    view->loginRequested("Demo@TKX.test ", "wrong");
    ASSERT_TRUE(waitFor([this] { return !view->serviceErrorString().isEmpty(); }));
    EXPECT_EQ(view->serviceErrorString(), "Wrong e-mail or password");
    EXPECT_EQ(view->loginErrorString(), "") << "the address is not what is wrong";
    EXPECT_EQ(lastBodyField("auth", "email"), "\"Demo@TKX.test\"");
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);
}

TEST_F(LoginTest, TheDeviceLimitListsTheDevicesAndSigningOneOutSignsIn) {
    const std::string email = uniqueEmail("full");
    addAccount(email, "secret-1", 2, {"aaaaaaaa", "bbbbbbbbb"});
    QSignalSpy devicesPage(view.get(), &LoginView::gotoDevicesPage);
    QSignalSpy loginPage(view.get(), &LoginView::gotoLoginPage);
    QSignalSpy hide(view.get(), &LoginView::hideBusyIndicator);
    view->loginRequested(QString::fromStdString(email), "secret-1");
    ASSERT_TRUE(waitFor([&] { return devicesPage.count() == 1; }));
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(view->userDevicesLink(), "https://lk.tkx.test/clients");
    DeviceModel* model = view->deviceModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data(DeviceModel::IdentifierRole).toString(), "aaaaaaaa");
    EXPECT_EQ(model->index(1, 0).data(DeviceModel::PlatformPicRole).toString(), palette.androidImage());
    // Another palette while the list shows: its pictures (the dark ones vanished on the light page).
    palette.applyLightPalette();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data(DeviceModel::PlatformPicRole).toString(), palette.androidImage());
    // The same palette again (the window checks the system's theme twice a second) leaves the
    // rows as they are: rebuilt, a row would lose the click or the keyboard focus it has.
    QSignalSpy rebuilt(model, &QAbstractItemModel::modelReset);
    palette.applyLightPalette();
    EXPECT_EQ(rebuilt.count(), 0);

    view->set_device2Remove("bbbbbbbbb");
    view->removeDeviceRequested();
    EXPECT_EQ(loginPage.count(), 1);
    ASSERT_TRUE(waitFor([this] { return app.calls.value("loginSucceded") == 1; }));
    EXPECT_EQ(lastBodyField("auth", "client_to_kick"), "\"bbbbbbbbb\"");
    EXPECT_EQ(lastBodyField("auth", "password"), "\"secret-1\"");
    EXPECT_EQ(WebSimProcess::jq(".accounts[\"" + email + "\"].devices | length", sim.stateJson()), "2");
}

TEST_F(LoginTest, RegistrationSignsIn) {
    const std::string email = uniqueEmail("new");
    view->registrationPageInit();
    view->registrationRequested(QString::fromStdString(email + " "), "abcdefg1!");
    ASSERT_TRUE(waitFor([this] { return app.calls.value("loginSucceded") == 1; }));
    EXPECT_EQ(lastBodyField("register-pw", "email"), "\"" + email + "\"");
    EXPECT_EQ(lastBodyField("register-pw", "pw"), "\"abcdefg1!\"");
    EXPECT_TRUE(view->isPasswordHint());
    EXPECT_EQ(view->passwordErrorString(), LoginView::passwordRuleText());
}

TEST_F(LoginTest, RecoveryLeadsToTheConfirmationOrShowsTheError) {
    QSignalSpy sent(view.get(), &LoginView::switch2AccountRecoveryPage);
    QSignalSpy hide(view.get(), &LoginView::hideBusyIndicator);
    view->accountRestorationRequested(QString::fromStdString(sim.demoEmail));
    ASSERT_TRUE(waitFor([&] { return sent.count() == 1 && hide.count() == 1; }));

    view->accountRestorationRequested("nobody@tkx.test");
    ASSERT_TRUE(waitFor([this] { return !view->serviceErrorString().isEmpty(); }));
    EXPECT_EQ(view->serviceErrorString(), "No account with this e-mail");
    EXPECT_EQ(sent.count(), 1);
    // The error hides the overlay, and the end of the stream once more.
    EXPECT_TRUE(waitFor([&] { return hide.count() == 3; }));
}

// The web API failing is told apart from the fields in the user's words, by what went wrong, on
// the sign-in, sign-up and recovery forms alike; its detail goes to the log, never to the page.
TEST_F(LoginTest, AFailingServiceIsToldInTheUsersWords) {
    const QString noConnection = "Cannot connect to the service. Check your internet connection and try again.";
    const QString failed = "The service could not handle the request. Try again in a few minutes.";
    const QString unreadable = "The service's reply could not be read. Try again later or update the program.";
    const QString email = QString::fromStdString(sim.demoEmail);
    const struct {
        const char* path;
        std::function<void()> send;
    } requests[] = {
        {"auth", [&] { view->loginRequested(email, "a password"); }},
        {"register-pw",
         [&] {
             view->registrationPageInit();
             view->registrationRequested(QString::fromStdString(uniqueEmail("failing")), "abcdefg1!");
         }},
        {"recover", [&] { view->accountRestorationRequested(email); }},
    };
    const struct {
        const char* fault;
        QString told;
        const char* logged;
    } faults[] = {
        {"500", failed, "HTTP 500 for URL: "},
        {"drop", noConnection, "Network error for URL: "},
        {"invalid", unreadable, "parseLoginInfo, root is not an object"},
    };
    for (const auto& r : requests) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(r.path) + " " + f.fault);
            webtest::clearLog();
            sim.fault(r.path, f.fault, 1);
            view->loginPageInit();
            r.send();
            ASSERT_TRUE(waitFor([this] { return !view->serviceErrorString().isEmpty(); }));
            EXPECT_EQ(view->serviceErrorString(), f.told);
            EXPECT_EQ(view->loginErrorString(), "") << "told as the address's error";
            EXPECT_TRUE(webtest::logContains(std::string("[tkx.auth] /") + r.path + " error occured: " + f.logged));
        }
    }
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);
}

// In Russian the service answers in the request's language, and the program's own sentences are
// Russian too.
TEST_F(LoginTest, InRussianTheServiceAndTheProgramAnswerInRussian) {
    WebServices russian = services();
    russian.localeName = [] { return std::string("ru"); };
    useExecuter(std::make_shared<WebExecuter>(russian));
    discover();
    app.executer = executer;
    app.setLocale("ru_RU");
    struct English {
        TestApp& app;
        ~English() { app.setLocale("en_US"); }
    } english{app};
    view = std::make_unique<LoginView>(app);
    const QString email = QString::fromStdString(sim.demoEmail);

    view->loginRequested(email, "a password");
    ASSERT_TRUE(waitFor([this] { return !view->serviceErrorString().isEmpty(); }));
    EXPECT_EQ(view->serviceErrorString(), QString::fromUtf8("Неверный адрес эл. почты или пароль"));
    view->accountRestorationRequested("nobody@tkx.test");
    ASSERT_TRUE(waitFor([this] { return !view->serviceErrorString().isEmpty(); }));
    EXPECT_EQ(view->serviceErrorString(), QString::fromUtf8("Нет аккаунта с этим адресом эл. почты"));

    sim.fault("auth", "drop", 1);
    view->loginPageInit();
    view->loginRequested(email, "a password");
    ASSERT_TRUE(waitFor([this] { return !view->serviceErrorString().isEmpty(); }));
    EXPECT_EQ(view->serviceErrorString(),
              QString::fromUtf8("Нет связи с сервисом. Проверьте интернет и попробуйте снова."));
}

// A sign-in the service would grant but this computer cannot keep is told in a sentence, and the
// user stays on the page as they were: no sign-in completes, and no session is asked for while the
// token cannot be protected, however often the user presses; a session the settings file cannot
// take is asked for once per press.
TEST_F(LoginTest, ASignInThatCannotBeKeptIsToldAndNotRepeated) {
    using Storage = ISettingsRepository::TokenStorage;
    QSignalSpy notKept(view.get(), &LoginView::signInNotKept);
    QSignalSpy hide(view.get(), &LoginView::hideBusyIndicator);
    const QString email = QString::fromStdString(sim.demoEmail);
    const QString password = QString::fromStdString(sim.demoPassword);
    winshim::testing::failCall("CryptProtectData", ERROR_ACCESS_DENIED, -1);
    for (int press = 1; press <= 2; ++press) {
        view->loginRequested(email, password);
        ASSERT_TRUE(waitFor([&] { return notKept.count() == press && hide.count() == press; }));
    }
    view->registrationPageInit();
    view->registrationRequested(QString::fromStdString(uniqueEmail("unkept")), "abcdefg1!");
    ASSERT_TRUE(waitFor([&] { return notKept.count() == 3; }));
    winshim::testing::failCall("CryptProtectData", ERROR_ACCESS_DENIED, 0);
    EXPECT_EQ(view->notKeptText(), LoginView::notKeptSentence(Storage::NotProtected));
    EXPECT_EQ(requestsTo("auth") + requestsTo("register-pw"), 0) << "a session asked for that could not be kept";
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);
    EXPECT_EQ(settings->token(), "");

    const QString file = ProdSettings::iniFilePath();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));  // a folder where the settings file should be
    view->loginPageInit();
    view->loginRequested(email, password);
    ASSERT_TRUE(waitFor([&] { return notKept.count() == 4; }));
    EXPECT_EQ(view->notKeptText(), LoginView::notKeptSentence(Storage::NotWritten));
    EXPECT_EQ(requestsTo("auth"), 1);
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);
    EXPECT_EQ(view->serviceErrorString(), "") << "told once, in the dialog's sentence";
    ASSERT_TRUE(QDir(file).removeRecursively());
}

TEST_F(LoginTest, LeavingThePageDuringARequestHidesTheOverlayAndDropsTheAnswer) {
    sim.fault("auth", "stall", 1);
    QSignalSpy hide(view.get(), &LoginView::hideBusyIndicator);
    view->loginRequested(QString::fromStdString(sim.demoEmail), QString::fromStdString(sim.demoPassword));
    ASSERT_TRUE(waitFor([this] { return requestsTo("auth") == 1; }));
    view.reset();
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(app.calls.value("loginSucceded"), 0);
}

}  // namespace
}  // namespace screenstest

namespace screenstest {
namespace {

// The sign-up form's links: the site's two pages, underlined in the palette's colour, as rich text.
TEST(LoginTerms, TheSentenceLinksTheSitesTermsAndPrivacyPages) {
    struct Case {
        QString site;
        QColor color;
        QString color_text;  // as the link's style writes it
    };
    const Case cases[] = {
        {"https://www.tkx.test", QColor("#908FBF"), "#908fbf"},
        {"https://tkx.test/en", QColor("#7D7874"), "#7d7874"},
        {"https://tkx.test", QColor(16, 32, 48, 128), "#80102030"},
    };
    for (const Case& c : cases) {
        const auto link = [&](const QString& path, const QString& title) {
            return "<a href=\"" + c.site + path + "\"><span style=\"color:" + c.color_text +
                   "; text-decoration:underline\">" + title + "</span></a>";
        };
        EXPECT_EQ(LoginView::termsText(c.site, c.color), "By creating an account, you agree to our " +
                                                             link("/tos", "Terms of Service") + " and " +
                                                             link("/pp", "Privacy Policy") + ".")
            << c.site.toStdString();
    }
}

}  // namespace
}  // namespace screenstest
