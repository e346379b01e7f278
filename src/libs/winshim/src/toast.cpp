/*
 * Stands in for the Windows toast surface: toasts are kept in one process-wide store and, when the
 * session bus has a notification service, also shown as desktop notifications. A toast enters
 * through showToast, which stores it with its handler under a new id and then passes it to the
 * desktop. Its story ends through a D-Bus signal or a test's call; both fetch the handler from
 * endingHandler, which marks the toast as over under the lock, and call it after the lock is
 * released. The mutex is not recursive, so code that holds it must not call record or a handler.
 */
#include "winshim/toast.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "winshim/support/toast_records.h"
#include "winshim/testing/toast.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The system keeps only the latest toasts of a program; so does the surface here.
constexpr std::size_t kKeptToasts = 20;

struct Kept {
    winshim::ToastRecord record;
    // Kept until the toast expires from the store, also once its story ended, so that a
    // handler is normally released on the thread that shows toasts.
    std::shared_ptr<WinToastLib::IWinToastHandler> handler;
    // Set by endingHandler; the entry stays in the store afterwards, so a later signal for the
    // same toast finds it and is ignored.
    bool ended = false;
    // The notification service's own id for the toast; 0 until its reply arrives, and for good
    // when the toast never reached a desktop.
    uint desktopId = 0;
};

struct ToastState {
    std::mutex mutex;
    std::deque<Kept> kept;
    std::vector<std::string> calls;
    // Counts up and does not reuse the id of a toast that left the store; resetToasts starts it at
    // 1 again.
    std::int64_t nextId = 1;
    // This and the next two are the answers a test chooses through setToastSystem; by default each
    // step succeeds.
    bool compatible = true;
    bool initializes = true;
    bool shows = true;
};

ToastState& state() {
    static ToastState* s = new ToastState;  // outlives the static destructors of its callers
    return *s;
}

// Takes the lock itself, so callers record first and lock afterwards; calling it with the lock
// held would deadlock.
void record(const char* call) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.emplace_back(call);
}

// The handler of a toast whose story ends now (called without the lock), or null when
// the toast is unknown or over already: a toast is activated or dismissed once.
std::shared_ptr<WinToastLib::IWinToastHandler> endingHandler(std::int64_t id, uint desktopId = 0) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& k : s.kept) {
        // The two guards keep placeholders from matching: the bus slots pass -1 as id, and toasts
        // without a desktop notification share desktopId 0. A call for id 3 leaves desktopId at 0
        // and so compares ids alone.
        if ((id >= 0 && k.record.id == id) || (desktopId && k.desktopId == desktopId)) {
            if (k.ended) return nullptr;
            k.ended = true;
            // The returned copy keeps the handler alive during the caller's call, even if the
            // toast is pushed out of the store meanwhile.
            return k.handler;
        }
    }
    return nullptr;
}

}  // namespace

// The session bus's notification service, when one runs: shows toasts as desktop
// notifications and turns the user's reaction into the handler's calls.
class DesktopNotifications : public QObject {
    Q_OBJECT

 public:
    // Null without an application or a running service. A failed look is not remembered, so a
    // service that starts later is found when the next toast is shown.
    static DesktopNotifications* instance() {
        // The application owns the object; the QPointer turns null when the application is
        // destroyed, and a later application gets a new object.
        static QPointer<DesktopNotifications> self;
        if (!self && QCoreApplication::instance()) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService)) {
                self = new DesktopNotifications(QCoreApplication::instance());
                // The signals may also concern notifications of other programs; their ids match no
                // stored toast, so endingHandler returns null for them.
                bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), self,
                            SLOT(onActionInvoked(uint, QString)));
                bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), self,
                            SLOT(onClosed(uint, uint)));
            }
        }
        return self;
    }

    void show(std::int64_t id, const QString& appName, const WinToastLib::WinToastTemplate& toast) {
        const auto& lines = toast.textFields();
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantMap hints;
        if (toast.hasImage() && !toast.imagePath().empty())
            hints.insert(QStringLiteral("image-path"), QString::fromStdWString(toast.imagePath()));
        // The explicit uint and int give the arguments the D-Bus types the service expects: 0
        // replaces no earlier notification, -1 leaves the display time to the service. The first
        // text line becomes the title and the second the body; further lines are not sent.
        call << appName << uint(0) << QString() << QString::fromStdWString(lines.empty() ? L"" : lines[0])
             << QString::fromStdWString(lines.size() > 1 ? lines[1] : L"")
             << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        // The service's id is known only once the reply arrives, so the toast is looked up again
        // by its own id; if it has left the store by then, nothing is set. After an error
        // desktopId stays 0 and the toast can still be ended by its own id.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [id](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            auto& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            for (auto& k : s.kept)
                if (k.record.id == id && !reply.isError()) k.desktopId = k.record.desktopId = reply.value();
        });
    }

 private slots:
    void onActionInvoked(uint desktopId, const QString& key) {
        if (auto handler = endingHandler(-1, desktopId)) {
            // A plain click carries the one action that show offers; another key is read as a
            // button number, and a key that is no number gives 0.
            if (key == QLatin1String("default")) handler->toastActivated();
            else handler->toastActivated(key.toInt());
        }
    }
    // A service may close a notification after its action was invoked. The toast is over by then,
    // endingHandler returns null, and no dismissal follows the activation.
    void onClosed(uint desktopId, uint reason) {
        // 1 expired, 2 dismissed by the user, 3 closed by a call.
        if (auto handler = endingHandler(-1, desktopId)) {
            handler->toastDismissed(reason == 1   ? WinToastLib::IWinToastHandler::TimedOut
                                    : reason == 2 ? WinToastLib::IWinToastHandler::UserCanceled
                                                  : WinToastLib::IWinToastHandler::ApplicationHidden);
        }
    }

 private:
    using QObject::QObject;
};

namespace WinToastLib {

WinToastTemplate::WinToastTemplate(WinToastTemplateType type) : type_(type) {}

void WinToastTemplate::setTextField(const std::wstring& text, TextField position) {
    const auto index = static_cast<std::size_t>(position);
    // Setting a later line first leaves those before it blank: index 1 on an empty template makes
    // two lines, the first one empty.
    if (lines_.size() <= index) lines_.resize(index + 1);
    lines_[index] = text;
}

void WinToastTemplate::setImagePath(const std::wstring& path, CropHint crop) {
    imagePath_ = path;
    crop_ = crop;
}

WinToast* WinToast::instance() {
    static WinToast* self = new WinToast;
    return self;
}

bool WinToast::isCompatible() {
    record("isCompatible");
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.compatible;
}

void WinToast::setAppName(const std::wstring& name) {
    record("setAppName");
    appName_ = name;
}

void WinToast::setAppUserModelId(const std::wstring& id) {
    record("setAppUserModelId");
    appUserModelId_ = id;
}

// The first condition that fails decides the error: the system, then a missing model id, then the
// failure chosen by a test. A failing call also takes back an earlier success, because
// initialized_ follows the latest result.
bool WinToast::initialize(WinToastError* error) {
    record("initialize");
    WinToastError result = NoError;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.compatible) result = SystemNotSupported;
        else if (appUserModelId_.empty()) result = InvalidAppUserModelID;
        else if (!s.initializes) result = UnknownError;
    }
    if (error) *error = result;
    initialized_ = result == NoError;
    return initialized_;
}

// Owns the handler from the first lines on, whatever the outcome: a failing call releases it on
// return. The result is the toast's id, or -1 with the reason in error, which may be null.
std::int64_t WinToast::showToast(const WinToastTemplate& toast, IWinToastHandler* handler, WinToastError* error) {
    record("showToast");
    std::shared_ptr<IWinToastHandler> owned(handler);
    WinToastError result = NoError;
    std::int64_t id = -1;
    // Lives outside the locked block, so the handlers of pushed-out toasts are released after the
    // unlock; a handler whose destructor calls back into the surface would otherwise block on the
    // mutex.
    std::vector<std::shared_ptr<IWinToastHandler>> expired;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!initialized_) result = NotInitialized;
        else if (!handler) result = InvalidParameters;
        else if (!s.shows) result = NotDisplayed;
        if (result == NoError) {
            id = s.nextId++;
            Kept k;
            k.record.id = id;
            k.record.type = toast.type();
            k.record.imagePath = toast.imagePath();
            k.record.crop = toast.cropHint();
            k.record.lines = toast.textFields();
            k.handler = std::move(owned);
            s.kept.push_back(std::move(k));
            // With ids 1 to 20 in the store, adding id 21 pushes out id 1, whether or not its
            // story has ended.
            while (s.kept.size() > kKeptToasts) {
                expired.push_back(std::move(s.kept.front().handler));
                s.kept.pop_front();
            }
        }
    }
    if (error) *error = result;
    if (result != NoError) return -1;
    if (DesktopNotifications* desktop = DesktopNotifications::instance()) {
        desktop->show(id, QString::fromStdWString(appName_), toast);
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.kept.back().record.onDesktop = true;
    }
    return id;
}

}  // namespace WinToastLib

namespace winshim::testing {

void setToastSystem(bool compatible, bool initializes, bool shows) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.compatible = compatible;
    s.initializes = initializes;
    s.shows = shows;
}

// Copies in the order of showing, oldest first; ended toasts are included until they are pushed
// out.
std::vector<ToastRecord> toasts() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<ToastRecord> out;
    for (const auto& k : s.kept) out.push_back(k.record);
    return out;
}

std::vector<std::string> toastCalls() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

// Returns false for an unknown toast or one that is already over. A negative actionIndex means a
// click on the toast itself, 0 and above a button.
bool activateToast(std::int64_t id, int actionIndex) {
    auto handler = endingHandler(id);
    if (!handler) return false;
    if (actionIndex < 0) handler->toastActivated();
    else handler->toastActivated(actionIndex);
    return true;
}

bool dismissToast(std::int64_t id) {
    auto handler = endingHandler(id);
    if (!handler) return false;
    handler->toastDismissed(WinToastLib::IWinToastHandler::UserCanceled);
    return true;
}

void resetToasts() {
    // Declared before the locks, so the old toasts and their handlers are destroyed last, when no
    // lock is held.
    std::deque<Kept> gone;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        gone.swap(s.kept);
        s.calls.clear();
        s.nextId = 1;
        s.compatible = s.initializes = s.shows = true;
    }
    // The setters lock for themselves and record their calls, so they run between the two locked
    // parts; the second clear removes the two entries they leave.
    WinToastLib::WinToast* surface = WinToastLib::WinToast::instance();
    surface->setAppName(L"");
    surface->setAppUserModelId(L"");
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
}

}  // namespace winshim::testing

#include "toast.moc"
