// The settings pages' views and presenters under the test application object: the about
// page's links, the content-restriction switches and hint, and the preferences page's loading,
// write-back, texts, protocol and port lists (with indexes outside the lists) and the split
// tunnel's availability over the system profile.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <QSignalSpy>

#include "TestApp.h"
#include "WebTestSupport.h"
#include "records/VpnProtocolId.h"
#include "rx/rxqt.h"
#include "settings/ProdSettings.h"
#include "testsupport/SpinUntil.h"
#include "views/AboutView.h"
#include "views/AdsTrackerMalvareView.h"
#include "views/PreferencesView.h"
#include "winshim/testing/registry.h"
#include "winshim/testing/system.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

// The base fixture for the settings tests. A test sets up the scripted repository, settings and
// fake VPN control in `app`, builds a view on it, lets the queued answers run with settle(), and
// then checks the view, the stored settings and the calls that reached the fakes.
class SettingsViewsTest : public ::testing::Test {
 protected:
    // The system profile is set through a free function and outlives the fixture object, so a test
    // that changes it would otherwise pass its Windows version and machine type on to the next
    // test.
    void TearDown() override { winshim::testing::resetSystemProfile(); }
    // Runs what went to the GUI thread's queue until none is left (these views' sources answer
    // as they are subscribed: all they hand on is queued by then).
    void settle() {
        // A failed ASSERT in a helper only returns from the helper: the test body carries on and
        // its own expectations still run.
        ASSERT_TRUE(tkxtest::spinUntil([this] { return loop.get_run_loop().empty(); }));
    }
    // Whether the settings file holds the key.
    static bool stored(const char* key) { return ProdSettings::ini()->contains(key); }
    // Matches a part of a line, so callers can give just the telling piece of a message, without
    // its prefix or ending.
    static bool logged(const std::string& text) {
        for (const auto& line : webtest::logLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Declared before `app`, which is constructed from this loop's worker. Members are destroyed
    // in reverse order, so the application goes while its loop still exists.
    rxqt::run_loop loop;
    TestApp app{loop.observe_on_run_loop()};
};

// ---- about ------------------------------------------------------------------------------

TEST_F(SettingsViewsTest, AboutLinksCarryTheThemeAndTheMailLinkNever) {
    struct Case {
        int theme;
        const char* query;
    };
    const Case cases[] = {{0, ""}, {1, "?theme=light"}, {2, "?theme=dark"}};
    AccountInfo account;
    account.site = "tkx.test";
    app.scriptedRepository->publishAccount(account);
    app.supportAddress = "help@tkx.test";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        // Set before the view is made, and each case makes its own view, so the links are checked
        // as first built and not as updated by a theme change.
        app.settingsRepository->setThemeIndex(c.theme);
        AboutView view(app);
        settle();
        const QString q = c.query;
        EXPECT_EQ(view.text(), "A fast and private <b>VPN</b> for every device.");
        // The `%3` is expected literally: the view hands out the text with the colour's place
        // still unfilled.
        EXPECT_EQ(view.termsOfServiceText(),
                  "<a href=\"https://tkx.test/tos" + q +
                      "\" style=\"text-decoration: none\"><font color=\"%3\">Terms of Service</font></a>");
        EXPECT_TRUE(view.detailedInfoText().contains("\"https://tkx.test/help/description/about" + q + "\""));
        EXPECT_TRUE(view.refundText().contains("\"https://tkx.test/help/description/rp" + q + "\""));
        EXPECT_TRUE(view.privacyPolicyText().contains("\"https://tkx.test/pp" + q + "\""));
        const QString mail = "help@tkx.test";
        // Compared as a whole string and without `q`, so a theme query slipping into the mail
        // address would fail for themes 1 and 2.
        EXPECT_EQ(view.mailToText(), "<a href=\"mailto:" + mail +
                                         "\" style=\"text-decoration: none\"><font color=\"%3\">" + mail +
                                         "</font></a>");
    }
    // A context that names no address: the build's.
    app.supportAddress.clear();
    AboutView view(app);
    settle();
    EXPECT_TRUE(view.mailToText().contains("\"mailto:" + AboutView::buildSupportEmail() + "\""));
}

TEST_F(SettingsViewsTest, AboutIgnoresAnEqualAccountAndStreamErrors) {
    // Has to come before the view is made, because the view reads the cached account when it
    // subscribes.
    app.scriptedRepository->failCachedReads("cache unreadable");
    AboutView view(app);
    settle();
    EXPECT_EQ(view.termsOfServiceText(), "") << "an error leaves the links empty";
    AccountInfo account;
    account.site = "tkx.test";
    view.applyAccountInfo(account);
    // The spies are attached after the first apply, which does change the texts. Only the second
    // apply, with an equal account, is counted, and it must emit neither signal.
    QSignalSpy terms(&view, &AboutView::termsOfServiceTextChanged);
    QSignalSpy mail(&view, &AboutView::mailToTextChanged);
    view.applyAccountInfo(account);
    EXPECT_EQ(terms.count() + mail.count(), 0);
}

// ---- content restriction -----------------------------------------------------------------

TEST_F(SettingsViewsTest, BlockingSwitchesStoreAllThreeAndHintOnceWhileConnected) {
    AdsTrackerMalvareView view(app);
    // Watching starts before initialize(), so a hint raised by loading the flags would be counted
    // as well.
    QSignalSpy hint(&view, &AdsTrackerMalvareView::showHint);
    view.initialize();
    EXPECT_FALSE(view.blockAds() || view.blockTrackers() || view.blockMalvare());
    EXPECT_FALSE(stored("ads/blocked")) << "loading wrote the settings";

    // One switch is changed, yet the keys of the other two must appear in the settings file too: a
    // change writes the three flags together. The key check above shows that they were not there
    // before.
    view.set_blockTrackers(true);
    settle();
    EXPECT_TRUE(app.settingsRepository->trackersBlocked());
    EXPECT_TRUE(stored("ads/blocked") && stored("malvare/blocked"));
    EXPECT_EQ(hint.count(), 0) << "disconnected: no hint";

    // The state is read when a switch changes, so setting it on the fake is enough. The change
    // made while disconnected did not use up the visit's hint: the next two changes still bring
    // exactly one.
    app.vpn->current = CONNECTED;
    view.set_blockAds(true);
    view.set_blockMalvare(true);
    settle();
    EXPECT_EQ(hint.count(), 1) << "once per visit";
    EXPECT_TRUE(app.settingsRepository->adsBlocked() && app.settingsRepository->malwareBlocked());
    EXPECT_TRUE(app.vpn->calls.empty()) << "the tunnel is not touched";

    // A new visit shows the stored flags and hints again.
    AdsTrackerMalvareView again(app);
    QSignalSpy hint2(&again, &AdsTrackerMalvareView::showHint);
    // The once-per-visit memory belongs to the view object. A second view on the same settings
    // loads all three flags as on and may hint again at its first change.
    again.initialize();
    EXPECT_TRUE(again.blockAds() && again.blockTrackers() && again.blockMalvare());
    again.set_blockAds(false);
    settle();
    EXPECT_EQ(hint2.count(), 1);
}

// ---- preferences ---------------------------------------------------------------------------

ConnectionPreset preset(int protocol, int implementation, int port, const std::string& transport = "") {
    // Arguments go protocol, implementation, port, transport. An empty transport means the preset
    // names none, which changes its label: 443 with "tcp" reads "TCP/443", while 8443 without one
    // reads "8443".
    ConnectionPreset p;
    p.protocolId = protocol;
    p.implementationId = implementation;
    p.port = port;
    p.transport = transport;
    return p;
}

// The configuration most preference tests share. The order of `protocols` gives the view's
// protocol index (0 automatic, 1 TLS Plus, 2 Random), and the order of presets within a protocol
// gives the port index, so port index 1 of TLS Plus is 8443. Reordering either changes the numbers
// the tests expect.
Config protocolConfig() {
    Config c;
    c.locations = {location("de", "Germany")};
    c.protocols = {VPN_PROTOCOL_AUTO, VPN_PROTOCOL_VEXLINK_TLS_PLUS, VPN_PROTOCOL_VEXLINK_RANDOM};
    c.presets[VPN_PROTOCOL_AUTO] = {preset(1, 4, ConnectionPreset::automaticPort, "tcp"),
                                    preset(1, 3, ConnectionPreset::automaticPort)};
    c.presets[VPN_PROTOCOL_VEXLINK_TLS_PLUS] = {preset(4, 4, 443, "tcp"), preset(4, 4, 8443)};
    c.presets[VPN_PROTOCOL_VEXLINK_RANDOM] = {preset(3, 3, 51820), preset(3, 3, 1194, "udp")};
    return c;
}

TEST_F(SettingsViewsTest, PortLabels) {
    struct Case {
        int port;
        const char* transport;
        const char* label;
    };
    // The automatic port wins over a transport. Otherwise the transport, when there is one, is put
    // in capitals before the port, as in "Quic-2" and 80 giving "QUIC-2/80". Zero and negative
    // numbers are printed as they are.
    const Case cases[] = {
        {ConnectionPreset::automaticPort, "tcp", "Auto"},
        {443, "tcp", "TCP/443"},
        {51820, "", "51820"},
        {-5, "", "-5"},
        {80, "Quic-2", "QUIC-2/80"},
        {0, "", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreferencesPresenter::portLabel(preset(4, 4, c.port, c.transport)), c.label) << c.label;
}

class PreferencesTest : public SettingsViewsTest {
 protected:
    // Calling it again stands for reopening the page: the new view is built first and then
    // replaces the old one. Settings and configuration that the page should find on opening must
    // be in place before the call.
    void open() {
        view = std::make_unique<PreferencesView>(app);
        view->initialize();
        settle();
    }
    QStringList protocols() const { return model("protocolModel"); }
    QStringList ports() const { return model("portModel"); }
    QStringList model(const char* name) const {
        QStringListModel* m = modelAt(name);
        return m ? m->stringList() : QStringList();
    }
    QStringListModel* modelAt(const char* name) const {
        // The models in the order the view makes them: protocols, ports, languages, themes.
        const auto models = view->findChildren<QStringListModel*>(QString(), Qt::FindDirectChildrenOnly);
        // A position in this list is the only link between a name and a model, so a list model
        // added or moved among the view's direct children needs the same change here. An unknown
        // name gives -1 and therefore null.
        const QStringList order = {"protocolModel", "portModel", "localeModel", "themeModel"};
        const int i = order.indexOf(name);
        return i >= 0 && i < models.size() ? models.at(i) : nullptr;
    }
    std::optional<ConnectionPreset> saved() { return app.settingsRepository->savedProtocol(); }
    int reconnects() const { return app.vpn->count("reconnect"); }

    std::unique_ptr<PreferencesView> view;
};

TEST_F(PreferencesTest, TheListsShowTheSavedChoice) {
    app.scriptedRepository->publishConfig(protocolConfig());
    open();
    EXPECT_EQ(protocols(), QStringList({"Auto", "VexLink TLS Plus", "VexLink Random"}));
    EXPECT_EQ(view->protoIndex(), 0) << "nothing saved: Auto";
    EXPECT_EQ(ports(), QStringList());
    EXPECT_FALSE(view->portsEnabled());
    // Stops the test before the optional is dereferenced. The test saved no choice itself, yet
    // after opening the settings hold one: the first of the two automatic presets, the one with
    // implementation 4.
    ASSERT_TRUE(saved());
    EXPECT_EQ(*saved(), preset(1, 4, ConnectionPreset::automaticPort, "tcp"));

    // The saved preset is matched in two steps: protocol 4 is the second in the list, so index 1,
    // and port 8443 is the second of its presets, so port index 1. Publishing the configuration
    // again is what makes the open view look at the saved choice anew.
    app.settingsRepository->setSavedProtocol(preset(4, 4, 8443));
    app.scriptedRepository->publishConfig(protocolConfig());
    settle();
    EXPECT_EQ(view->protoIndex(), 1);
    EXPECT_EQ(view->portIndex(), 1);
    EXPECT_EQ(ports(), QStringList({"TCP/443", "8443"}));
    EXPECT_TRUE(view->portsEnabled());
    EXPECT_EQ(reconnects(), 0) << "showing the choice is no choice";
}

// The automatic protocol and port are named in the program's language; the brand names are
// the same in every language.
TEST_F(PreferencesTest, TheAutomaticProtocolAndPortAreNamedInTheLanguage) {
    app.setLocale("ru_RU");
    app.scriptedRepository->publishConfig(protocolConfig());
    open();
    EXPECT_EQ(protocols(), QStringList({QString::fromUtf8("Авто"), "VexLink TLS Plus", "VexLink Random"}));
    // The label function needs no view and still follows the language, so it has to be checked
    // before the locale is switched back.
    EXPECT_EQ(PreferencesPresenter::portLabel(preset(4, 4, ConnectionPreset::automaticPort, "tcp")), "Авто");
    app.setLocale("en_US");
    open();
    EXPECT_EQ(protocols(), QStringList({"Auto", "VexLink TLS Plus", "VexLink Random"}));
}

TEST_F(PreferencesTest, ChoosingAProtocolOrPortStoresItAndReconnects) {
    // Protocol 3 with port 1194 is the last entry of both lists, so the expected indexes 2 and 1
    // cannot come from defaults of 0.
    app.settingsRepository->setSavedProtocol(preset(3, 3, 1194, "udp"));
    app.scriptedRepository->publishConfig(protocolConfig());
    open();
    EXPECT_EQ(view->protoIndex(), 2);
    EXPECT_EQ(view->portIndex(), 1);

    // Choosing a protocol also chooses a port: the protocol's first preset is stored. The
    // automatic protocol has presets but shows no port list, and the port control is disabled.
    view->selectProtoManually(0);
    EXPECT_EQ(ports(), QStringList());
    EXPECT_FALSE(view->portsEnabled());
    EXPECT_EQ(*saved(), preset(1, 4, ConnectionPreset::automaticPort, "tcp"));
    EXPECT_EQ(reconnects(), 1);

    view->selectProtoManually(1);
    QSignalSpy portIndex(view.get(), &PreferencesView::portIndexChanged);
    view->selectPortManually(0);
    EXPECT_EQ(*saved(), preset(4, 4, 443, "tcp"));
    view->selectPortManually(0);  // the current one: stored and reconnected all the same
    // Counts from the start of the test: one for the automatic protocol, one for TLS Plus, and one
    // for each of the two port selections.
    EXPECT_EQ(reconnects(), 4);
    EXPECT_EQ(ports(), QStringList({"TCP/443", "8443"}));
}

TEST_F(PreferencesTest, IndexesOutsideTheListsStoreNothing) {
    app.scriptedRepository->publishConfig(protocolConfig());
    open();
    view->selectProtoManually(1);  // VexLink TLS Plus, port 443
    // Choosing the protocol has already reconnected, so the cases compare with this count and not
    // with zero.
    const int before = reconnects();
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* logLine;
    };
    // The chosen protocol has two ports, so 0 and 1 are valid and 2 is the first index past the
    // end. With three protocols the same holds for index 3. Each case must leave a log line and
    // change neither the stored preset nor the number of reconnects.
    const Case cases[] = {
        {"a port beyond the list", [&] { view->selectPortManually(2); }, "no port at index 2 of 2"},
        {"a negative port", [&] { view->selectPortManually(-1); }, "no port at index -1"},
        {"a protocol beyond the list", [&] { view->selectProtoManually(3); }, "empty ordered protocols"},
        {"no protocol shown",
         [&] {
             // Leaves the view without a shown protocol, and nothing puts it back, so this case
             // has to stay last: the port cases above need a protocol to look up ports in.
             view->setProtoIndex(-1);
             view->selectPortManually(0);
         },
         "no protocol at index -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(*saved(), preset(4, 4, 443, "tcp"));
        EXPECT_EQ(reconnects(), before);
        EXPECT_TRUE(logged(c.logLine));
    }

    // A saved protocol the list does not show falls back to the first one, whose port list is
    // empty here: the list is shown, nothing stored.
    app.settingsRepository->setSavedProtocol(preset(2, 2, 51820));
    Config emptyFirst = protocolConfig();
    emptyFirst.presets[VPN_PROTOCOL_AUTO] = {};
    emptyFirst.presets[VPN_PROTOCOL_VEXLINK] = {preset(2, 2, 51820)};
    app.scriptedRepository->publishConfig(emptyFirst);
    settle();
    EXPECT_EQ(view->protoIndex(), 0);
    EXPECT_EQ(*saved(), preset(2, 2, 51820));
    EXPECT_TRUE(logged("no port at index 0 of 0 for protocol 1"));
}

TEST_F(PreferencesTest, LoadingWritesNothingAndEachChangeReachesItsService) {
    // Values other than the first entries, so that loading really has to move the language and
    // theme indexes. If those moves were taken for user changes, they would show up as calls on
    // the application below.
    app.settingsRepository->setLanguage("ru_RU");
    app.settingsRepository->setThemeIndex(1);
    open();
    EXPECT_EQ(view->localeIndex(), 1);
    EXPECT_EQ(view->themeIndex(), 1);
    EXPECT_EQ(view->scale(), 100) << "the stored default 80 shows as 100";
    EXPECT_TRUE(app.calls.isEmpty()) << app.calls.keys().join(",").toStdString();
    EXPECT_TRUE(app.vpn->calls.empty());

    const std::wstring run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The start-up entry in the Run key is named after the application. Switching auto launch on
    // creates the value and switching it off removes it, in step with the stored flag.
    const std::wstring name = QCoreApplication::applicationName().toStdWString();
    view->set_autoLaunch(true);
    EXPECT_TRUE(app.settingsRepository->autoLoad());
    EXPECT_TRUE(winshim::testing::registryValue(HKEY_CURRENT_USER, run, name).has_value());
    view->set_autoLaunch(false);
    EXPECT_FALSE(app.settingsRepository->autoLoad());
    EXPECT_FALSE(winshim::testing::registryValue(HKEY_CURRENT_USER, run, name).has_value());
    view->set_localeIndex(0);
    EXPECT_EQ(app.lastLocale, "en_US");
    view->set_themeIndex(2);
    EXPECT_EQ(app.settingsRepository->themeIndex(), 2);
    // Exactly one call, so setting up the theme came from this change alone and not from loading.
    EXPECT_EQ(app.calls.value("setupTheme"), 1);
    view->set_betaTest(true);
    EXPECT_EQ(app.calls.value("onBetaTestValueChanged"), 1);
    view->set_localNetworkAllowed(true);
    EXPECT_EQ(app.vpn->count("refreshAllowedAddresses"), 1);
    // Dev mode: stored, and the log takes debug lines while it is on.
    view->set_devMode(true);
    EXPECT_TRUE(app.settingsRepository->devMode());
    EXPECT_TRUE(spdlog::default_logger()->should_log(spdlog::level::debug));
    view->set_devMode(false);
    EXPECT_FALSE(spdlog::default_logger()->should_log(spdlog::level::debug));

    // The second, equal call must not reach VPN control: the setter passes on changes only.
    view->setKillSwitch(true);
    view->setKillSwitch(true);
    EXPECT_EQ(app.vpn->count("setKillSwitchEnabled(true)"), 1);
    EXPECT_TRUE(app.settingsRepository->killSwitch());
    app.vpn->calls.clear();
    // Puts back the flag that set_localNetworkAllowed(true) stored above, so that the next setter
    // has something to change. That one also refreshed the allowed addresses, while
    // setUseLocalNetworks() only stores.
    app.settingsRepository->setLocalNetworkAllowed(false);
    view->setUseLocalNetworks(true);
    EXPECT_TRUE(app.settingsRepository->localNetworkAllowed());
    EXPECT_TRUE(app.vpn->calls.empty()) << "stored only";

    // Takes the scale as shown, and the settings keep 20 less: 120 is stored as 100.
    view->setScale(120);
    EXPECT_EQ(app.settingsRepository->scale(), 100);
}

// The slider shows the stored scale plus 20; a change asks for a restart first, and only an
// accepted restart stores it.
TEST_F(PreferencesTest, TheScaleAsksForARestartOnlyWhenItWouldChange) {
    struct Case {
        const char* name;
        int stored;  // shown 20 higher
        bool storedDefault;
        std::function<void(PreferencesView&)> act;
        int shown;
        bool isDefault;
        // How often the restart question was raised, how often a restart was actually requested,
        // and the scale in the settings at the end, which is 20 below the shown one only once a
        // change has been accepted.
        int asked, restarted, storedAfter;
    };
    const auto toggle = [](bool on) { return [on](PreferencesView& v) { v.defaultScaleToggled(on); }; };
    const Case cases[] = {
        {"the default chosen away from it, then cancelled", 130, false,
         [](PreferencesView& v) {
             // Stored 130 is shown as 150. Switching the default on moves the slider to 100 and
             // asks. Cancelling brings back both 150 and the switch's off state, and 130 was never
             // overwritten.
             v.defaultScaleToggled(true);
             EXPECT_EQ(v.pendingScale(), 100) << "the slider moves to the default while asking";
             v.cancelRestart();
         },
         150, false, 1, 0, 130},
        {"the default chosen away from it, then accepted", 130, false,
         [](PreferencesView& v) {
             v.defaultScaleToggled(true);
             v.acceptRestart();
         },
         100, true, 1, 1, 80},
        {"the default chosen where the slider is", 80, false, toggle(true), 100, true, 0, 0, 80},
        {"the default switched off", 80, true, toggle(false), 100, false, 0, 0, 80},
        {"moved and released elsewhere, then accepted", 130, false,
         [](PreferencesView& v) {
             // The slider gives fractions: 119.6 is rounded to 120, and accepting the restart
             // stores 100.
             v.scaleMoved(119.6);
             v.scaleReleased();
             v.acceptRestart();
         },
         120, false, 1, 1, 100},
        {"moved onto the default: the switch follows", 130, false, [](PreferencesView& v) { v.scaleMoved(100); }, 100,
         true, 0, 0, 130},
        {"released twice while asking (the question takes the keyboard as the mouse lets go)", 130, false,
         [](PreferencesView& v) {
             // The first release asks. The second comes while the question is open and must not
             // ask again. Cancelling returns the slider to 150, so the last release finds nothing
             // changed, and the total stays at one.
             v.scaleMoved(170);
             v.scaleReleased();
             v.scaleReleased();
             v.cancelRestart();
             v.scaleReleased();
         },
         150, false, 1, 0, 130},
        {"moved away and back before the release", 130, false,
         [](PreferencesView& v) {
             v.scaleMoved(60);
             // 150.2 rounds to 150, the value the slider started from. What counts is the position
             // at release against the stored scale, not whether the slider was moved in between.
             v.scaleMoved(150.2);
             v.scaleReleased();
         },
         150, false, 0, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are written before open(), since the view takes them over while loading. The
        // spies come after it, so they see only what the case's action causes.
        app.settingsRepository->setScale(c.stored);
        app.settingsRepository->setIsDefaultScale(c.storedDefault);
        open();
        QSignalSpy asked(view.get(), &PreferencesView::restartConfirmationRequested);
        QSignalSpy restarted(view.get(), &PreferencesView::restartRequested);
        c.act(*view);
        EXPECT_EQ(view->pendingScale(), c.shown);
        EXPECT_EQ(view->isDefaultScale(), c.isDefault);
        // The default flag is stored as soon as the switch changes, without waiting for a restart.
        // The scale itself does wait: moving onto 100 sets the flag while the stored scale is
        // still 130.
        EXPECT_EQ(app.settingsRepository->isDefaultScale(), c.isDefault);
        EXPECT_EQ(asked.count(), c.asked);
        EXPECT_EQ(restarted.count(), c.restarted);
        EXPECT_EQ(app.settingsRepository->scale(), c.storedAfter);
    }
}

// The VPN-only protection includes the kill switch: shown on, locked, and the stored choice
// kept for when the protection goes.
TEST_F(PreferencesTest, TheKillSwitchYieldsToVpnOnlyAccess) {
    struct Case {
        bool killSwitch, lockDown, toggledTo;
        bool shownBefore, editable, storedAfter;
        const char* call;  // what reaches VPN control, or null
    };
    // The first two rows are without the protection: the toggle is stored and reaches VPN control.
    // In the last two the switch shows on whatever is stored, and toggling it off changes nothing:
    // stored false stays false, stored true stays true, and no call is made.
    const Case cases[] = {
        {false, false, true, false, true, true, "setKillSwitchEnabled(true)"},
        {true, false, false, true, true, false, "setKillSwitchEnabled(false)"},
        {false, true, false, true, false, false, nullptr},
        {true, true, false, true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kill switch " << c.killSwitch << ", VPN only " << c.lockDown);
        app.settingsRepository->setKillSwitch(c.killSwitch);
        app.settingsRepository->setLockDown(c.lockDown);
        open();
        // Drops whatever opening the page recorded, so the comparison below covers the toggle's
        // calls alone.
        app.vpn->calls.clear();
        EXPECT_EQ(view->killSwitchShown(), c.shownBefore);
        EXPECT_EQ(view->killSwitchEditable(), c.editable);
        view->toggleKillSwitch(c.toggledTo);
        EXPECT_EQ(app.settingsRepository->killSwitch(), c.storedAfter);
        EXPECT_EQ(app.vpn->calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // The protection turned off shows the stored kill switch again.
    QSignalSpy shown(view.get(), &PreferencesView::killSwitchShownChanged);
    // Works on the view left by the last case, with both settings on. The shown value is true
    // before and after, yet the signal is expected once; what does change is that the switch can
    // be edited again.
    view->setLockDown(false);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(view->killSwitchShown());
    EXPECT_TRUE(view->killSwitchEditable());
}

TEST_F(PreferencesTest, TheTextsOfTheSubPages) {
    struct Case {
        bool ads, trackers, malware, russian;
        const char* text;
    };
    // The parts keep a fixed order and are joined with commas. With the Russian flag, the parts
    // after the first start with a small letter, while a part standing alone keeps its capital.
    const Case cases[] = {
        {false, false, false, false, "No restrictions"},
        {true, false, true, false, "Ads, Malware"},
        {true, true, true, false, "Ads, Trackers, Malware"},
        {true, true, true, true, "Ads, trackers, malware"},
        {false, true, false, true, "Trackers"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreferencesView::contentRestrictionsText(c.ads, c.trackers, c.malware, c.russian), c.text) << c.text;

    app.settingsRepository->setSplitTunnelMode(1);
    open();
    EXPECT_EQ(view->splitTunnelText(), "Custom Set");
    app.settingsRepository->setSplitTunnelMode(2);
    // The test raises the application's signal itself after writing the new mode, and the open
    // view must take its text from the settings again.
    emit app.splitTunnelModeChanged();
    EXPECT_EQ(view->splitTunnelText(), "Exclusion");
}

TEST_F(PreferencesTest, SplitTunnellingNeedsA64BitWindows10) {
    using winshim::testing::SystemProfile;
    struct Case {
        const char* name;
        DWORD major;
        USHORT machine;
        bool available;
    };
    // Windows 11 still reports major version 10, so its row has the same values as the one for
    // Windows 10. The version alone is not enough: ARM64 and 32-bit x86 are refused with major 10
    // as well.
    const Case cases[] = {
        {"Windows 10 on x64", 10, IMAGE_FILE_MACHINE_AMD64, true},
        {"Windows 11 on x64", 10, IMAGE_FILE_MACHINE_AMD64, true},
        {"Windows 8.1 on x64", 6, IMAGE_FILE_MACHINE_AMD64, false},
        {"Windows 10 on ARM64", 10, IMAGE_FILE_MACHINE_ARM64, false},
        {"Windows 10 on 32-bit x86", 10, IMAGE_FILE_MACHINE_I386, false},
    };
    for (const Case& c : cases) {
        SystemProfile profile;
        profile.major = c.major;
        profile.nativeMachine = c.machine;
        // On a 32-bit system the process is not running under WOW64, which Windows reports as an
        // unknown process machine beside the native one. Without this the profile would describe a
        // 32-bit system inconsistently.
        if (c.machine == IMAGE_FILE_MACHINE_I386) profile.processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
        winshim::testing::setSystemProfile(profile);
        // A fresh view for each profile, never initialized: the answer depends only on the system
        // profile, which must therefore be set before the view is made.
        EXPECT_EQ(PreferencesView(app).splitTunnelAvailable(), c.available) << c.name;
    }
}

}  // namespace
}  // namespace screenstest
