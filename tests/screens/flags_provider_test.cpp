// The flag provider against the web-API simulator's flag pictures over HTTPS, through
// requests::get, with a temporary cache folder: downloads and their retries, the cache, the
// handles QML binds to, reset, and the file names a server may not choose.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QUrl>

#include <atomic>

#include "FlagsProvider.h"
#include "ImageHandle.h"
#include "ScriptedRepository.h"
#include "WebSimProcess.h"
#include "WebTestSupport.h"
#include "common/requests.h"
#include "rx/rxqt.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;
using repotest::WebSimProcess;

// Every download has ended, its result handled on this thread: each download runs on a thread
// of its own, which ends with it. A download that started has then been counted.
bool downloadsEnded(std::chrono::milliseconds timeout = 10s) {
    // The inner wait is given no time at all and only asks whether the threads are gone; the
    // waiting itself is left to spinUntil, up to the time-out.
    return tkxtest::spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(0ms); }, timeout);
}

// Counts lines and not occurrences: a line that holds the text twice counts once.
int countLines(const std::string& text) {
    int n = 0;
    for (const auto& line : webtest::logLines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// The members are initialised in the order they are declared, so the temporary folder has to stand
// before the cache path that is made from it.
class FlagsProviderTest : public ::testing::Test {
 protected:
    // The certificate bundle has to be set before the first download, or the simulator's HTTPS
    // certificate would not be accepted. The simulator is one instance shared by the tests, so it
    // is reset here, and the log is cleared because the tests count lines in it.
    void SetUp() override {
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        sim.reset();
        webtest::clearLog();
    }

    std::string flagUrl(const std::string& file) { return "https://" + sim.domain + "/flags/" + file; }
    ServerLocation located(const std::string& code, const std::string& url) {
        ServerLocation l = location(code, code);
        l.flagpath = url;
        return l;
    }
    Config configOf(std::vector<ServerLocation> locations) {
        Config c;
        c.locations = std::move(locations);
        return c;
    }
    // The fetch function holds its own share of the counter instead of a pointer to the fixture,
    // because a download's thread may still run after the provider has been reset or destroyed.
    // The count goes up before the request is made, so an attempt that stalls or fails is counted
    // too. With the default delay of 0 a retry follows at once.
    std::unique_ptr<FlagsProvider> makeProvider(std::chrono::seconds delay = std::chrono::seconds(0)) {
        auto fetches = this->fetches;
        auto fetch = [fetches](const std::string& url, const requests::Headers& headers) {
            ++*fetches;
            return requests::get(url, headers, 5000);
        };
        return std::make_unique<FlagsProvider>(repository, loop.observe_on_run_loop(), fetch, cache, delay);
    }
    QString cached(const std::string& file) const { return cache + "/" + QString::fromStdString(file); }

    WebSimProcess& sim = WebSimProcess::instance();
    rxqt::run_loop loop;
    tkxtest::TempDir folder;
    // Nothing here creates this folder: the provider has to make it when it saves its first flag.
    // One test relies on that and puts a file in its place.
    QString cache = folder.qpath() + "/flags";
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);
};

TEST_F(FlagsProviderTest, DownloadsWhatTheFolderLacksAndMovesTheHandlesToTheFiles) {
    const Config config = configOf({located("de", flagUrl("de.png")), located("nl", flagUrl("nl.png"))});
    repository->publishConfig(config);
    auto provider = makeProvider();
    // Asked for before the start and with nothing in the cache, the handle begins at the logo. A
    // second request for the same code gives the same object, so whatever is bound to it sees the
    // address change when the file arrives.
    ImageHandle* de = provider->image("de");
    EXPECT_EQ(de->url(), FlagsProvider::kLogoUrl);
    EXPECT_EQ(provider->image("de"), de);
    QSignalSpy ready(provider.get(), &FlagsProvider::flagLocalUrlReady);
    provider->start();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return ready.count() == 2; }));
    EXPECT_EQ(de->url(), QUrl::fromLocalFile(cached("de.png")).toString());
    EXPECT_TRUE(de->url().startsWith("file:///"));
    // Reading the picture back with its size proves that the file on disk is complete and can be
    // decoded, not merely that it exists.
    EXPECT_EQ(QImage(cached("nl.png")).size(), QSize(60, 40));
    // The two downloads run on threads of their own and may end in either order, so the signal for
    // "de" is looked up before its path is checked.
    const int deSignal = ready.at(0).at(0).toString() == "de" ? 0 : 1;
    EXPECT_EQ(ready.at(deSignal).at(1).toString(), cached("de.png")) << "a path, not a URL";

    // Cached now: a new provider downloads nothing and starts its handles at the files.
    provider.reset();
    *fetches = 0;
    provider = makeProvider();
    provider->start();
    // Published once more after the start, so that both the first look at the configuration and a
    // later one have to find the files in the cache.
    repository->publishConfig(config);
    ASSERT_TRUE(downloadsEnded());
    EXPECT_EQ(fetches->load(), 0);
    EXPECT_EQ(provider->image("nl")->url(), QUrl::fromLocalFile(cached("nl.png")).toString());
}

TEST_F(FlagsProviderTest, OneDownloadPerFileNameWhileItRuns) {
    // One stalled answer keeps the first download running while the configuration is published
    // twice more below.
    sim.fault("flags/fi.png", "stall", 1);
    // Two codes naming one file: the first in list order gets the signal.
    const Config config = configOf({located("fi", flagUrl("fi.png")), located("fx", flagUrl("fi.png"))});
    repository->publishConfig(config);
    auto provider = makeProvider();
    ImageHandle* fx = provider->image("fx");
    QSignalSpy ready(provider.get(), &FlagsProvider::flagLocalUrlReady);
    provider->start();
    repository->publishConfig(config);
    repository->publishConfig(config);
    // The stalled attempt is given up after the client's time-out, then the retry succeeds.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return ready.count() == 1; }, 20s));
    // The stalled attempt and its retry make two. The configuration was handled up to three times
    // with two codes for the same file, so without the check on the file name there would be more.
    EXPECT_EQ(fetches->load(), 2);
    EXPECT_EQ(ready.at(0).at(0).toString(), "fi");
    EXPECT_EQ(fx->url(), FlagsProvider::kLogoUrl);
}

TEST_F(FlagsProviderTest, FailedAttemptsAreRetriedWithAWarningEach) {
    // Two failures and then the picture: three fetches, two warnings, and no line about giving up.
    sim.fault("flags/us.png", "404", 2);
    repository->publishConfig(configOf({located("us", flagUrl("us.png"))}));
    auto provider = makeProvider();
    QSignalSpy ready(provider.get(), &FlagsProvider::flagLocalUrlReady);
    provider->start();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return ready.count() == 1; }));
    EXPECT_EQ(fetches->load(), 3);
    EXPECT_EQ(countLines("[flags] failed, retrying in 0s: "), 2);
    EXPECT_EQ(countLines("[flags] retry stopped"), 0);
}

TEST_F(FlagsProviderTest, GivesUpAfterTenThousandAttempts) {
    repository->publishConfig(configOf({located("de", "https://flags.tkx.test/de.png")}));
    auto attempts = std::make_shared<std::atomic<int>>(0);
    // Attempts fail in two ways by turns: odd ones throw from the call itself, even ones return an
    // observable that ends in an error. Both must lead to a retry, and both must count towards the
    // limit.
    FlagsProvider provider(
        repository, loop.observe_on_run_loop(),
        [attempts](const std::string&, const requests::Headers&) -> rx::observable<std::string> {
            if (++*attempts % 2) throw std::runtime_error("no route to flags.tkx.test");
            return rx::observable<>::error<std::string>(std::runtime_error("refused by flags.tkx.test"));
        },
        cache, std::chrono::seconds(0));
    provider.start();
    ASSERT_TRUE(tkxtest::spinUntil([] { return webtest::logContains("[flags] retry stopped"); }, 60s));
    // The limit counts every attempt, the first included. The warning count below is the same
    // number, so the last failure also logs its retry line before the line that says the retries
    // stopped.
    EXPECT_EQ(attempts->load(), int(FlagsProvider::kAttempts));
    EXPECT_EQ(countLines("[flags] failed, retrying in 0s: "), int(FlagsProvider::kAttempts));
    EXPECT_EQ(countLines("flags.tkx.test"), 0) << "host names are masked";
    // The name is free again: the next configuration tries anew.
    repository->publishConfig(configOf({located("de", "https://flags.tkx.test/de.png")}));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return attempts->load() > int(FlagsProvider::kAttempts); }));
}

TEST_F(FlagsProviderTest, ABodyThatIsNoPictureIsNotSaved) {
    // The download itself succeeds here and only its content is wrong, so this failure does not go
    // through the retries.
    sim.fault("flags/nl.png", "invalid", 1);
    repository->publishConfig(configOf({located("nl", flagUrl("nl.png"))}));
    auto provider = makeProvider();
    ImageHandle* nl = provider->image("nl");
    QSignalSpy ready(provider.get(), &FlagsProvider::flagLocalUrlReady);
    provider->start();
    ASSERT_TRUE(tkxtest::spinUntil([] { return webtest::logContains("[flags] Cannot save flag file"); }));
    EXPECT_TRUE(webtest::logContains("[flags] Cannot save flag file " + cached("nl.png").toStdString()));
    // Logged where the signal would have gone out, which then returns.
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(nl->url(), FlagsProvider::kLogoUrl);
    // No further attempt until the next configuration, which downloads it.
    EXPECT_EQ(fetches->load(), 1);
    repository->publishConfig(configOf({located("nl", flagUrl("nl.png"))}));
    // The fault was set for one request only, so the second configuration gets the real picture,
    // and the one signal counted is from that download.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return ready.count() == 1; }));
}

// A handle must point at a file that is there: a failed write is no success.
TEST_F(FlagsProviderTest, AFailedWriteIsLoggedAndNotAnnounced) {
    QFile blocker(cache);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    repository->publishConfig(configOf({located("de", flagUrl("de.png"))}));
    auto provider = makeProvider();
    ImageHandle* de = provider->image("de");
    QSignalSpy ready(provider.get(), &FlagsProvider::flagLocalUrlReady);
    provider->start();
    ASSERT_TRUE(tkxtest::spinUntil([] { return webtest::logContains("[flags] Cannot save flag file"); }));
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(de->url(), FlagsProvider::kLogoUrl);
}

TEST_F(FlagsProviderTest, ResetStopsTheDownloadsAndForgetsTheHandles) {
    // The stall makes sure that the download is still running when reset is called.
    sim.fault("flags/de.png", "stall", 1);
    repository->publishConfig(configOf({located("de", flagUrl("de.png"))}));
    auto provider = makeProvider();
    QPointer<ImageHandle> de = provider->image("de");
    QSignalSpy ready(provider.get(), &FlagsProvider::flagLocalUrlReady);
    provider->start();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return fetches->load() == 1; }));
    provider->reset();
    // The handles are deleted through deleteLater, which waits for an event loop. Sending the
    // deferred deletions by hand carries them out now; without this line the guarded pointer would
    // not yet be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(de.isNull());
    // The stalled download ends with the client's time-out; its answer goes nowhere.
    ASSERT_TRUE(downloadsEnded(30s));
    // Checked only after the download's thread has ended, since a late answer could otherwise
    // still come after the check.
    EXPECT_EQ(ready.count(), 0);
    // A new start follows the configuration again; the name is no longer taken.
    ImageHandle* again = provider->image("de");
    EXPECT_NE(again, nullptr);
    provider->start();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return ready.count() == 1; }, 20s));
    // The handle made after the reset is the one that moves to the file; the one from before is
    // gone.
    EXPECT_EQ(again->url(), QUrl::fromLocalFile(cached("de.png")).toString());
}

// The provider is never started here: image() looks into the cached configuration by itself.
// Whether reading it fails, there is none, or the code is not in it, the caller still gets a
// handle, and that handle shows the logo.
TEST_F(FlagsProviderTest, ImageKeepsTheLogoWithoutAReadableConfiguration) {
    auto provider = makeProvider();
    repository->failCachedReads("cache file damaged");
    EXPECT_EQ(provider->image("de")->url(), FlagsProvider::kLogoUrl);
    repository->failCachedReads("");
    repository->setCachedConfig(std::nullopt);
    EXPECT_EQ(provider->image("nl")->url(), FlagsProvider::kLogoUrl);
    repository->setCachedConfig(configOf({located("de", flagUrl("de.png"))}));
    EXPECT_EQ(provider->image("xx")->url(), FlagsProvider::kLogoUrl) << "a code the configuration lacks";
}

TEST_F(FlagsProviderTest, OnlyHttpsAddressesAreFetched) {
    repository->publishConfig(configOf({located("a", ""), located("b", "http://" + sim.domain + "/flags/de.png"),
                                        located("c", "HTTPS://" + sim.domain + "/flags/nl.png")}));
    auto provider = makeProvider();
    provider->start();
    ASSERT_TRUE(downloadsEnded());
    EXPECT_EQ(fetches->load(), 0);
}

// The file name comes from a server: it must never name a file outside the cache folder.
TEST_F(FlagsProviderTest, FileNamesFromTheServerStayInTheCacheFolder) {
    // The name is what follows the last slash of the path, without query and fragment and with its
    // percent codes decoded: "d%20e.png" becomes "d e.png". Names whose decoded form holds a
    // slash, a backslash or a line break give an empty name, as do "." and "..", and an empty name
    // means that nothing is fetched.
    const std::pair<std::string, QString> cases[] = {
        {"https://h.tkx.test/flags/de.png", "de.png"},
        {"https://h.tkx.test/flags/de.png?v=2#top", "de.png"},
        {"https://h.tkx.test/flags/d%20e.png", "d e.png"},
        {"https://h.tkx.test/flags/", ""},
        {"https://h.tkx.test", ""},
        {"https://h.tkx.test/flags/..", ""},
        {"https://h.tkx.test/flags/.", ""},
        {"https://h.tkx.test/flags/..%2F..%2Fevil.png", ""},
        {"https://h.tkx.test/flags/a%5Cevil.png", ""},
        {"https://h.tkx.test/flags/a%0Aevil.png", ""},
        {"https://h.tkx.test/flags/a\\evil.png", ""},
        {"", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(FlagsProvider::flagFileName(url), name) << url;

    QDir().mkpath(folder.qpath() + "/outside");
    // Decoded, this name is "../evil.png". Seen from the cache folder it would land one level up,
    // in the temporary folder itself, which is where the last check looks for it.
    repository->publishConfig(configOf({located("x", flagUrl("..%2Fevil.png"))}));
    auto provider = makeProvider();
    provider->start();
    ASSERT_TRUE(downloadsEnded());
    EXPECT_EQ(fetches->load(), 0);
    EXPECT_TRUE(webtest::logContains("[flags] refused flag address"));
    EXPECT_FALSE(QFile::exists(folder.qpath() + "/evil.png"));
}

}  // namespace
}  // namespace screenstest
