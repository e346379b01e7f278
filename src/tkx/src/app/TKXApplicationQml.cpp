// The application object and the QML engine: registration, the main page and its window.
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QTimer>
#include <QtDebug>

#include <cmath>
#include <memory>

#include "FlagsProvider.h"
#include "QmlResources.h"
#include "app/AppServices.h"
#include "app/QmlRegistration.h"
#include "app/TKXApplication.h"
#include "settings/ISettingsRepository.h"
#include "ui/StyleScheme.h"

namespace {

const QString kMainPage = QStringLiteral("qrc:/main.qml");

// The window takes exactly its size: the user cannot resize it.
void fixSize(QQuickWindow* window, const QSize& size) {
    window->setMinimumSize(size);
    window->setMaximumSize(size);
    window->resize(size);
}

}  // namespace

int TKXApplication::usableScale(int stored) {
    // A scale the preferences cannot set (a hand-edited or damaged store) would make a
    // window of no size or one larger than any screen.
    return stored < kMinimumScale || stored > kMaximumScale ? kDefaultScale : stored;
}

QSize TKXApplication::windowSize(int scale) {
    const double factor = scale / 100.0;
    return QSize(qRound(factor * kBaseWidth), qRound(factor * kBaseHeight));
}

double TKXApplication::guiScaleFactor() const { return usableScale(services->settings->scale()) / 100.0; }

void TKXApplication::initializeQml(QPointer<QQmlApplicationEngine> qmlEngine) {
    engine = qmlEngine;
    const QUrl url(kMainPage);
    connect(engine, &QQmlApplicationEngine::objectCreated, this,
            [this, url](QObject* object, const QUrl&) { onMainPageCreated(object, url); });
    if (services->appIconProvider) engine->addImageProvider(QStringLiteral("apps-icons"), services->appIconProvider);
    if (services->flagsProvider)
        engine->rootContext()->setContextProperty(QStringLiteral("flagsProvider"), services->flagsProvider);
    registerQmlTypes(this);
    // The views the engine makes take their services from here.
    provideScreensContext(*engine, *this);
    initQmlResources();
    engine->load(url);
}

void TKXApplication::onMainPageCreated(QObject* object, const QUrl& url) {
    if (!object) {
        // Without its page the program would run on with no window at all.
        qCritical().noquote() << "The main page could not be loaded:" << url.toString();
        QCoreApplication::exit(1);
        return;
    }
    if (auto* window = qobject_cast<QQuickWindow*>(object)) {
        const QSize size = windowSize(usableScale(services->settings->scale()));
        fixSize(window, size);
        window->show();
        window->update();
        window->requestActivate();
        // Once more after the platform window exists and its first events were handled.
        QTimer::singleShot(0, window, [window, size] {
            fixSize(window, size);
            window->update();
            window->requestActivate();
        });
        if (setup.mainWindowShown) setup.mainWindowShown(window);
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(window, &QQuickWindow::frameSwapped, this, [this, once] {
            QObject::disconnect(*once);
            // After the frame's own work, not inside it.
            QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
        });
    }
    services->styleScheme = object->findChild<StyleScheme*>(QStringLiteral("tkxStyle"));
    applyTheme();
    // A stored session whose account is cached: the window's first picture is the home page,
    // drawn from the cached data, never a logo page with the home page after it. (Without them,
    // and after a sign-in on the page, the home page follows once the account's data are there.)
    if (!services->settings->token().empty() && accountCached()) emit gotoMainPage();
    loginSucceded();
}

bool TKXApplication::accountCached() {
    // A read of the cache, here and now; a missing account fails it.
    bool cached = false;
    services->repository->cachedAccountInfo().subscribe([&cached](const AccountInfo&) { cached = true; },
                                                        [](rx::error_ptr) {});
    return cached;
}

void TKXApplication::afterFirstFrame() {
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/AppIcon.ico")));
    writeAppsList();
}
