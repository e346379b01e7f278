/*
 * Plays the part of the WinSparkle update library: it keeps the settings, fetches the appcast feed
 * and tells whether it lists a newer version than the running one. Setters write into one shared
 * state; after win_sparkle_init, a check starts on demand or from the scheduler thread through
 * startCheck, which admits one at a time and runs runCheck on a checker thread. Callbacks are
 * called without the state's lock, and the outcome is recorded after them. win_sparkle_cleanup
 * abandons a transfer and joins both threads; another init makes checks possible again.
 */
#include "winshim/updater.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "appcast.h"
#include "common/requests.h"
#include "updater_window.h"
#include "winshim/support/updater_records.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/updater.h"

namespace {

// A feed that takes longer than this is given up; the next check tries again.
constexpr int kFetchTimeoutMs = 30000;
// The feed is a small text: anything larger is no appcast.
constexpr std::size_t kMaxFeedBytes = 4 * 1024 * 1024;

struct Updater {
    std::mutex mutex;
    std::condition_variable wake;     // the scheduler's sleep, ended early by cleanup
    std::condition_variable changed;  // a check ended
    winshim::UpdaterSettings settings;
    win_sparkle_error_callback_t onError = nullptr;
    win_sparkle_can_shutdown_callback_t canShutdown = nullptr;
    win_sparkle_shutdown_request_callback_t shutdownRequest = nullptr;
    win_sparkle_did_finish_update_callback_t didFinish = nullptr;
    win_sparkle_version_comparator_provider_t provider = nullptr;
    std::vector<std::string> calls;
    std::vector<winshim::UpdateCheck> checks;
    // Set by cleanup and cleared by the next init; it ends the scheduler's sleep and keeps new
    // checks and transfers from starting.
    bool stopping = false;
    // True from the moment startCheck accepts a check until its outcome is recorded, so further
    // requests in between are dropped, not queued.
    bool checking = false;
    // The subscription of the current or latest transfer, kept here so that cleanup can end it
    // from another thread.
    rx::composite_subscription transfer;
    std::thread scheduler;
    std::thread checker;
};

Updater& updater() {
    static Updater* u = new Updater;  // outlives the static destructors of its callers
    return *u;
}

// Locks for itself, so it must be called before the caller takes the lock.
void record(const char* call) {
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.calls.emplace_back(call);
}

// A setter of the library's interface: the call is recorded and `change` applied, both
// under the state's lock.
template <typename Change>
void recordAndSet(const char* call, Change&& change) {
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.calls.emplace_back(call);
    change(u);
}

// The feed's body, or nothing when the transfer failed (error set) or was abandoned.
std::optional<std::string> fetch(const std::string& url, std::string& error) {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> body;
        std::string error;
    };
    // Shared with the callbacks, since one of them may still hold it after this function has
    // returned.
    auto w = std::make_shared<Wait>();
    rx::composite_subscription lifetime;
    // Runs when the subscription ends, be it by completion, error or cleanup's unsubscribe, so
    // this one place wakes the waiting thread in each case.
    lifetime.add([w] {
        std::lock_guard<std::mutex> lock(w->m);
        w->done = true;
        w->cv.notify_all();
    });
    {
        auto& u = updater();
        std::lock_guard<std::mutex> lock(u.mutex);
        // The test and the assignment share one locked step with cleanup's part: either cleanup
        // finds this transfer and ends it, or this line sees stopping. Apart from each other, a
        // transfer could slip between and hold up cleanup's join.
        if (u.stopping) return std::nullopt;
        u.transfer = lifetime;
    }
    // Read anew for each transfer, so a changed environment counts from the next check on.
    const char* roots = std::getenv("WINSHIM_TRUSTED_ROOTS");
    requests::request(url, {}, {}, {}, kFetchTimeoutMs, "GET", {}, roots ? roots : "")
        .subscribe(
            lifetime,
            [w](const std::string& body) {
                std::lock_guard<std::mutex> lock(w->m);
                w->body = body;
            },
            [w](std::exception_ptr e) {
                std::lock_guard<std::mutex> lock(w->m);
                w->error = rx::what(e);
            });
    std::unique_lock<std::mutex> lock(w->m);
    // The predicate covers a transfer that ended before the wait began; the notification alone
    // would be missed.
    w->cv.wait(lock, [&] { return w->done; });
    error = w->error;
    return w->body;
}

// One check; its outcome is recorded and the library is free for the next check in one
// step, so that whoever sees the outcome may start another at once.
void runCheck(bool withUi) {
    auto& u = updater();
    winshim::UpdateCheck check;
    check.withUi = withUi;
    std::string running, lang, appName;
    win_sparkle_version_comparator_provider_t provider = nullptr;
    {
        // The settings are copied in one go, so a setter called during the transfer affects the
        // next check and not half of this one.
        std::lock_guard<std::mutex> lock(u.mutex);
        check.url = u.settings.appcastUrl;
        running = winshim::toUtf8(u.settings.appVersion);
        lang = u.settings.lang;
        appName = winshim::toUtf8(u.settings.appName);
        provider = u.provider;
    }

    std::optional<std::string> body = fetch(check.url, check.error);
    // Neither a body nor an error means the transfer was ended from outside; such a check leaves
    // no record and calls no callback.
    if (!body && check.error.empty()) {  // abandoned by cleanup
        std::lock_guard<std::mutex> lock(u.mutex);
        u.checking = false;
        return;
    }
    // A body of exactly 4194304 bytes still passes; one byte more is an error.
    if (body && body->size() > kMaxFeedBytes) {
        body.reset();
        check.error = "the feed is too large";
    }
    if (body) {
        if (auto items = winshim::parseAppcast(*body, check.error)) {
            for (const auto& item : *items) {
                if (item.version.empty()) continue;
                // Picks the newest item whatever the feed's order, using the default comparator
                // even when a provider is set. From 1.9, 1.10 and 1.2 it takes 1.10; among equal
                // versions the first one listed stays.
                if (check.feedVersion.empty() || DefaultVersionComparator(item.version, check.feedVersion) > 0) {
                    check.feedVersion = item.version;
                    check.downloadUrl = item.url;
                }
            }
            if (check.feedVersion.empty()) check.error = "the feed lists no build";
        }
    }
    check.ok = check.error.empty();
    if (check.ok) {
        // The provider is asked during each check, on the checker thread; without one, or when it
        // returns null, the default comparator decides.
        win_sparkle_version_comparator_t compare = provider ? provider() : nullptr;
        if (!compare) compare = &DefaultVersionComparator;
        check.defaultComparator = compare == &DefaultVersionComparator;
        // The running version comes first, so a negative result means the feed is newer: running
        // 2.3 against 2.3.1 gives -1 and an update is reported.
        check.updateAvailable = compare(running, check.feedVersion) < 0;
        if (check.updateAvailable)
            qInfo("[updater] version %s is available (running %s): %s", check.feedVersion.c_str(), running.c_str(),
                  check.downloadUrl.c_str());
        else
            qInfo("[updater] no newer version (running %s, the feed offers %s)", running.c_str(),
                  check.feedVersion.c_str());
    } else {
        qWarning("[updater] update check failed: %s", check.error.c_str());
    }

    // Asked by the user, the outcome is shown whatever it is.
    if (withUi) {
        check.shownText = winshim::updateResultText(check, lang, appName, running);
        winshim::showUpdateResult(appName, check.shownText);
    }

    win_sparkle_error_callback_t onError = nullptr;
    win_sparkle_did_finish_update_callback_t didFinish = nullptr;
    {
        // Read again here rather than at the start, so callbacks set or removed during the
        // transfer are respected.
        std::lock_guard<std::mutex> lock(u.mutex);
        onError = u.onError;
        didFinish = u.didFinish;
    }
    // The callbacks run before the check counts as over, so a callback that asks for another check
    // is turned away by startCheck.
    if (!check.ok && onError) onError();
    if (withUi && didFinish) didFinish();
    std::lock_guard<std::mutex> lock(u.mutex);
    // Recording the outcome, clearing checking and waking the waiters happen under one lock; a
    // waiter that sees the new entry can start the next check without being refused.
    u.checks.push_back(check);
    u.checking = false;
    u.changed.notify_all();
}

// Starts a check on the checker thread unless one runs or the library is stopped.
void startCheck(bool withUi) {
    auto& u = updater();
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(u.mutex);
        if (!u.settings.initialized || u.stopping || u.checking) return;
        u.checking = true;
        // The previous thread has to be moved out first, because assigning to a std::thread that
        // is still joinable terminates the program.
        finished = std::move(u.checker);
        u.checker = std::thread([withUi] { runCheck(withUi); });
    }
    // Joined without the lock: the old checker may still be leaving its last locked step. It has
    // already cleared checking, so the wait is short.
    if (finished.joinable()) finished.join();
}

void scheduleLoop() {
    auto& u = updater();
    std::unique_lock<std::mutex> lock(u.mutex);
    for (;;) {
        // The interval is read before each sleep, so a new value counts from the next round; zero
        // and negative values become one second. The first automatic check comes one interval
        // after the start, not at once.
        const auto interval = std::chrono::seconds(std::max(1, u.settings.checkIntervalSeconds));
        if (u.wake.wait_for(lock, interval, [&] { return u.stopping; })) return;
        // startCheck takes the same mutex, so the loop has to let go of it for the call.
        lock.unlock();
        startCheck(false);
        lock.lock();
    }
}

// Reads the leading numbers separated by dots and drops the rest from the first other character
// on: "2.10.1-beta" gives 2, 10, 1, "1..2" gives just 1, and a text that starts with a letter
// gives nothing.
std::vector<long> versionParts(const std::string& text) {
    std::vector<long> parts;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        parts.push_back(n);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return parts;
}

// Gives a test's callbacks a thread other than the caller's, as a real check does. The join makes
// it fine for `f` to capture locals by reference, but the callback must not wait for the calling
// thread.
template <class F>
void onLibraryThread(F f) {
    std::thread(std::move(f)).join();
}

}  // namespace

// Compares number by number, not as text, so 1.10 is newer than 1.9. Missing parts count as 0,
// which makes 1.2 equal to 1.2.0, and an ending such as "-beta" makes no difference.
int DefaultVersionComparator(const std::string& first, const std::string& second) {
    const auto a = versionParts(first);
    const auto b = versionParts(second);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const long x = i < a.size() ? a[i] : 0;
        const long y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void win_sparkle_set_appcast_url(const char* url) {
    recordAndSet("set_appcast_url", [&](Updater& u) { u.settings.appcastUrl = url ? url : ""; });
}

void win_sparkle_set_update_check_interval(int seconds) {
    // Stored as given; scheduleLoop applies the lower limit, so the settings show what the caller
    // passed.
    recordAndSet("set_update_check_interval", [&](Updater& u) { u.settings.checkIntervalSeconds = seconds; });
}

void win_sparkle_set_app_details(const wchar_t* companyName, const wchar_t* appName, const wchar_t* appVersion) {
    recordAndSet("set_app_details", [&](Updater& u) {
        u.settings.company = companyName ? companyName : L"";
        u.settings.appName = appName ? appName : L"";
        u.settings.appVersion = appVersion ? appVersion : L"";
    });
}

// Returns 1 and stores the text only when OpenSSL can read a public key from it; otherwise it
// returns 0 and an earlier key stays. The call is recorded in either case.
int win_sparkle_set_dsa_pub_pem(const char* dsaPubPem) {
    record("set_dsa_pub_pem");
    if (!dsaPubPem) return 0;
    // The BIO reads straight from the caller's text, with -1 meaning up to its terminator. Both
    // free functions below accept null, so each failure takes the same way out.
    BIO* bio = BIO_new_mem_buf(dsaPubPem, -1);
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    const bool valid = key != nullptr;
    EVP_PKEY_free(key);
    BIO_free(bio);
    if (!valid) return 0;
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.settings.dsaPubPem = dsaPubPem;
    return 1;
}

void win_sparkle_set_automatic_check_for_updates(int state) {
    recordAndSet("set_automatic_check_for_updates", [&](Updater& u) { u.settings.automaticChecks = state != 0; });
}

void win_sparkle_set_error_callback(win_sparkle_error_callback_t callback) {
    recordAndSet("set_error_callback", [&](Updater& u) { u.onError = callback; });
}

void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback) {
    recordAndSet("set_can_shutdown_callback", [&](Updater& u) { u.canShutdown = callback; });
}

void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback) {
    recordAndSet("set_shutdown_request_callback", [&](Updater& u) { u.shutdownRequest = callback; });
}

void win_sparkle_set_lang(const char* lang) {
    recordAndSet("set_lang", [&](Updater& u) { u.settings.lang = lang ? lang : ""; });
}

void win_sparkle_set_version_comparator_provider_callback(win_sparkle_version_comparator_provider_t callback) {
    recordAndSet("set_version_comparator_provider_callback", [&](Updater& u) { u.provider = callback; });
}

void win_sparkle_set_did_finish_update_callback(win_sparkle_did_finish_update_callback_t callback) {
    recordAndSet("set_did_finish_update_callback", [&](Updater& u) { u.didFinish = callback; });
}

// Each call is counted, but only the first after a cleanup starts anything. Automatic checks have
// to be switched on before it, since this is where the scheduler is started.
void win_sparkle_init() {
    record("init");
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    ++u.settings.inits;
    if (u.settings.initialized) return;
    u.settings.initialized = true;
    u.stopping = false;
    if (u.settings.automaticChecks && !u.scheduler.joinable()) u.scheduler = std::thread(scheduleLoop);
}

// Returns once both threads have ended, and does no harm without an init. It must not be called
// from a library callback, which would make the checker thread join itself.
void win_sparkle_cleanup() {
    record("cleanup");
    auto& u = updater();
    std::thread scheduler, checker;
    {
        std::lock_guard<std::mutex> lock(u.mutex);
        ++u.settings.cleanups;
        u.settings.initialized = false;
        u.stopping = true;
        // Wakes a checker waiting in fetch, which would otherwise hold up the join until the
        // transfer ends or times out.
        u.transfer.unsubscribe();
        // Moved into locals so that the joins happen without the lock; both threads need it to
        // finish.
        scheduler = std::move(u.scheduler);
        checker = std::move(u.checker);
        u.wake.notify_all();
    }
    if (scheduler.joinable()) scheduler.join();
    if (checker.joinable()) checker.join();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.checking = false;
}

// Does nothing but record the call when the library is not initialized or a check is already
// running.
void win_sparkle_check_update_with_ui() {
    record("check_update_with_ui");
    startCheck(true);
}

void win_sparkle_check_update_without_ui() {
    record("check_update_without_ui");
    startCheck(false);
}

namespace winshim::testing {

UpdaterSettings updaterSettings() {
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    return u.settings;
}

std::vector<std::string> updaterCalls() {
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    return u.calls;
}

std::vector<UpdateCheck> updateChecks() {
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    return u.checks;
}

// `count` is the total since the last reset, not the number of further checks. A check abandoned
// by cleanup is not counted, so waiting for one ends in the timeout and false.
bool waitForUpdateChecks(std::size_t count, std::chrono::milliseconds timeout) {
    auto& u = updater();
    std::unique_lock<std::mutex> lock(u.mutex);
    return u.changed.wait_for(lock, timeout, [&] { return u.checks.size() >= count; });
}

int callCanShutdown() {
    win_sparkle_can_shutdown_callback_t callback = nullptr;
    {
        auto& u = updater();
        std::lock_guard<std::mutex> lock(u.mutex);
        callback = u.canShutdown;
    }
    // Without a callback the answer is 1, meaning that nothing stands against a shutdown.
    int result = 1;
    if (callback) onLibraryThread([&] { result = callback(); });
    return result;
}

void callShutdownRequest() {
    win_sparkle_shutdown_request_callback_t callback = nullptr;
    {
        auto& u = updater();
        std::lock_guard<std::mutex> lock(u.mutex);
        callback = u.shutdownRequest;
    }
    if (callback) onLibraryThread([&] { callback(); });
}

// Chooses the comparator as runCheck does, so a test sees which one a check would use; usedDefault
// may be null.
int compareThroughProvider(const std::string& first, const std::string& second, bool* usedDefault) {
    win_sparkle_version_comparator_provider_t provider = nullptr;
    {
        auto& u = updater();
        std::lock_guard<std::mutex> lock(u.mutex);
        provider = u.provider;
    }
    int result = 0;
    onLibraryThread([&] {
        win_sparkle_version_comparator_t compare = provider ? provider() : nullptr;
        if (!compare) compare = &DefaultVersionComparator;
        if (usedDefault) *usedDefault = compare == &DefaultVersionComparator;
        result = compare(first, second);
    });
    return result;
}

QWidget* updateWindow() { return winshim::shownUpdateResult(); }

void resetUpdater() {
    // Comes first so that no thread is running while the fields are cleared. It also records a
    // call of its own, which the clearing of calls below removes.
    win_sparkle_cleanup();
    auto& u = updater();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.settings = UpdaterSettings();
    u.onError = nullptr;
    u.canShutdown = nullptr;
    u.shutdownRequest = nullptr;
    u.didFinish = nullptr;
    u.provider = nullptr;
    u.calls.clear();
    u.checks.clear();
}

}  // namespace winshim::testing
