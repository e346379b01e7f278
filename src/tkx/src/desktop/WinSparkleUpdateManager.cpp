/*
 * Sets up WinSparkle and answers its callbacks. configure stores the details, passes them on and
 * starts the library; cleanup stops it and empties them. The callbacks are static, so they find
 * the manager through `current` and take a default when it is null. The manualCheck flag, set by a
 * check with the interface and cleared when an update finishes, decides together with the beta
 * switch which comparator the library gets. To close the program, the library first waits for
 * permission and then requests the quit.
 */
#include "desktop/WinSparkleUpdateManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVersionNumber>
#include <QtDebug>

#include <stdexcept>
#include <utility>

#include "common/dropped_error.h"
#include "program/AppVersion.h"
#include "settings/ISettingsRepository.h"
#include "winshim/updater.h"

// The signature key is compiled in from a build setting (resource ":/pem/dsa_pub.pem").
static void initSignatureKeyResource() { Q_INIT_RESOURCE(tkx_update_key); }

namespace {

// Not an owner. Atomic because the library's threads read it while the constructor and destructor
// write it.
std::atomic<WinSparkleUpdateManager*> current{nullptr};

// Widens char by char without decoding, so only ASCII text keeps its meaning.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The updater's error callback carries no detail: only that a check or download failed.
void logUpdaterError() {
    logDroppedError("WinSparkleUpdateManager: the updater",
                    std::make_exception_ptr(std::runtime_error("a check or download (no detail given)")));
}

}  // namespace

WinSparkleUpdateManager::WinSparkleUpdateManager(std::shared_ptr<ISettingsRepository> settings,
                                                 std::function<std::string()> appLocaleName,
                                                 std::chrono::milliseconds closePermissionTimeout)
    : settings(std::move(settings)),
      appLocaleName(std::move(appLocaleName)),
      closePermissionTimeout(closePermissionTimeout) {
    initSignatureKeyResource();
    current.store(this);
}

WinSparkleUpdateManager::~WinSparkleUpdateManager() {
    // The library stops first, while the pointer and the fields its callbacks read are still
    // valid.
    win_sparkle_cleanup();
    WinSparkleUpdateManager* self = this;
    // Clears the pointer only if it still names this object; a manager made later stays
    // registered.
    current.compare_exchange_strong(self, nullptr);
}

std::string WinSparkleUpdateManager::appcastUrl(const std::string& updatesUrl, bool betaTesting,
                                                const std::string& localeName) {
    // With updates URL U, beta testing and "en" this gives U/win/beta/appcast_en.xml. The slash
    // after U is added here, so U comes without one.
    std::string folder = "win/";
    if (betaTesting) folder += "beta/";
    return updatesUrl + "/" + folder + "appcast_" + localeName + ".xml";
}

void WinSparkleUpdateManager::configure(const std::string& company, const std::string& appName,
                                        const std::string& appVersion, const std::string& updatesUrl,
                                        const std::string& buildVersion) {
    company_ = company;
    appName_ = appName;
    appVersion_ = appVersion;
    updatesUrl_ = updatesUrl;
    buildVersion_ = buildVersion;
    // Comes last, as it reads the fields just stored.
    initWinSparkle();
}

void WinSparkleUpdateManager::initWinSparkle() {
    const std::wstring company = widen(company_);
    const std::wstring name = widen(appName_);
    const std::wstring version = widen(appVersion_);
    // Without settings the stable feed is used.
    const bool beta = settings && settings->betaTesting();
    const std::string locale = appLocaleName ? appLocaleName() : std::string("ru");

    win_sparkle_set_appcast_url(appcastUrl(updatesUrl_, beta, locale).c_str());
    // In seconds: one hour, the shortest interval WinSparkle accepts.
    win_sparkle_set_update_check_interval(3600);
    win_sparkle_set_app_details(company.c_str(), name.c_str(), version.c_str());
    QFile keyFile(QStringLiteral(":/pem/dsa_pub.pem"));
    const QByteArray key = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
    if (!win_sparkle_set_dsa_pub_pem(key.constData())) qWarning() << "The update signature key is not a public key";
    win_sparkle_set_automatic_check_for_updates(1);
    win_sparkle_set_error_callback(logUpdaterError);
    win_sparkle_set_can_shutdown_callback(canShutdownCallback);
    win_sparkle_set_shutdown_request_callback(shutdownRequestCallback);
    win_sparkle_set_lang(locale.c_str());
    win_sparkle_set_version_comparator_provider_callback(versionComparatorProvider);
    win_sparkle_set_did_finish_update_callback(didFinishUpdateCallback);
    // WinSparkle wants its configuration before this call, which starts its work and may begin a
    // check.
    win_sparkle_init();
}

void WinSparkleUpdateManager::checkForUpdatesWithUi() {
    // Set before the check starts, because versionComparatorProvider reads it during the check.
    manualCheck.exchange(true);
    win_sparkle_check_update_with_ui();
}

void WinSparkleUpdateManager::approve(bool value) { emit approved(value); }

void WinSparkleUpdateManager::setLanguage(const std::string& language) {
    if (&language != &language_) language_ = language;
}

// The library stops, and the details it ran with go with it: a manager that is not running
// describes no feed, so whoever configures it next (a sign-in after a sign-out, with the same
// feed and build) finds it out of date and starts it again. The library's threads have ended
// when win_sparkle_cleanup returns: no callback reads the fields any more.
void WinSparkleUpdateManager::cleanup() {
    win_sparkle_cleanup();
    company_.clear();
    appName_.clear();
    appVersion_.clear();
    updatesUrl_.clear();
    buildVersion_.clear();
}

void WinSparkleUpdateManager::checkForUpdatesInBackground() { win_sparkle_check_update_without_ui(); }

int WinSparkleUpdateManager::canShutdownCallback() {
    WinSparkleUpdateManager* self = current.load();
    if (!self) return 1;
    QEventLoop loop;
    // Connected before the request goes out, so a quick approval is not missed. The loop belongs
    // to the calling thread, and an approval from the GUI thread reaches it as a queued call.
    QObject::connect(self, &AbstractUpdateManager::permissionApproved, &loop, &QEventLoop::quit);
    // Asked on the GUI thread, where the application disconnects first.
    QTimer::singleShot(0, self, [self] { emit self->requestPermission2Close(); });
    // Approval and timeout end the wait alike, and both answer 1. Without this timer an unanswered
    // request would hold the library forever.
    QTimer::singleShot(self->closePermissionTimeout, &loop, &QEventLoop::quit);
    loop.exec();
    return 1;
}

void WinSparkleUpdateManager::shutdownRequestCallback() {
    // Its destruction on return emits the signal that posts the quit to the application's thread;
    // this callback has by then finished and does not wait for it.
    QObject temporary;
    QObject::connect(
        &temporary, &QObject::destroyed, QCoreApplication::instance(), [] { QCoreApplication::quit(); },
        Qt::QueuedConnection);
}

void WinSparkleUpdateManager::didFinishUpdateCallback() {
    // Later automatic checks outside beta testing go back to comparing build versions.
    if (WinSparkleUpdateManager* self = current.load()) self->manualCheck = false;
}

int (*WinSparkleUpdateManager::versionComparatorProvider())(const std::string&, const std::string&) {
    WinSparkleUpdateManager* self = current.load();
    if (!self) return DefaultVersionComparator;
    if (self->settings && self->settings->betaTesting()) return DefaultVersionComparator;
    if (self->manualCheck) return DefaultVersionComparator;
    // Reached only by automatic checks outside beta testing.
    return compareBuildVersion;
}

int WinSparkleUpdateManager::compareBuildVersion(const std::string&, const std::string& second) {
    WinSparkleUpdateManager* self = current.load();
    if (!self) return 0;
    const QVersionNumber build = QVersionNumber::fromString(QString::fromStdString(self->buildVersion_));
    // A build version with no leading number, such as an empty one, counts as equal: no update is
    // offered and no version is reported.
    if (build.segmentCount() == 0) return 0;
    emit self->versionStringChanged(QString::fromStdString(second));
    const QVersionNumber program = QVersionNumber::fromString(QString::fromStdString(kApplicationVersion));
    // Segments compare as numbers: program 4.1.24 gives -1 against build 4.1.25, 0 against 4.1.24
    // and 1 against 4.1.9.
    const int r = QVersionNumber::compare(program, build);
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}
