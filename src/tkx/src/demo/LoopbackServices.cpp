#include "demo/LoopbackServices.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "web/ResolverLists.h"

namespace {

int portFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return 0;
    const std::string text = value;
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int port = std::stoi(text);
    return port > 0 && port < 65536 ? port : 0;
}

QQuickItem* shownItem(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = shownItem(child, name)) return found;
    return nullptr;
}

// The demo without a screen: once the sign-in page has been up for a while (long enough to be
// pictured), the account is typed into it and sent, as a user would.
void signInOnThePage(QQuickWindow* window, const QString& email, const QString& password) {
    auto* poll = new QTimer(window);
    auto shownFor = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, shownFor, email, password] {
        QQuickItem* button = shownItem(window->contentItem(), QStringLiteral("loginButton"));
        QQuickItem* emailField = shownItem(window->contentItem(), QStringLiteral("loginEmailField"));
        QQuickItem* passwordField = shownItem(window->contentItem(), QStringLiteral("loginPasswordField"));
        if (!button || !emailField || !passwordField) {
            *shownFor = 0;
            return;
        }
        if (++*shownFor < 12) return;
        poll->deleteLater();
        emailField->setProperty("text", email);
        passwordField->setProperty("text", password);
        QMetaObject::invokeMethod(button, "clicked");
    });
    poll->start(500);
}

// Nanoseconds of the steady clock (the system's monotonic clock, the one a benchmark that
// started the program reads too), for a report line.
long long steadyNs(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// A signed-in start has settled when the home page was asked for with the account loaded (the
// cached account and locations, or the service's), the start's refresh from the service has
// been applied (or failed), and the window has drawn what follows from them: the line comes once
// no frame has changed the window's picture for a second after both, with the time of the last
// frame that did, so that it names the moment the window showed the picture it settled on (the
// route-split row and its hint come a few frames after the home page itself, the refresh's
// changes when it arrives). A frame that changed no pixel by more than two shades (the refresh
// applying the cached data again, the window's warm-up drawing out of sight) does not count. In Qt Quick's software
// renderer, whose pictures are not read back here, every frame counts.
struct SettledReport {
    bool home = false;
    bool refreshed = false;
    // Whether the frame just drawn differs from the one before it (written where the frame is
    // drawn, read where it was swapped).
    std::atomic<bool> frameChanged{true};
    std::vector<std::uint32_t> lastPixels;
    std::chrono::steady_clock::time_point lastFrame;
    QTimer* quiet = nullptr;

    void arm() {
        if (home && refreshed && quiet) quiet->start();
    }
};

// The frame just drawn, read back from the window's surface before it is swapped.
void noteFramePixels(SettledReport& report, QQuickWindow* window) {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl) {
        report.frameChanged = true;
        return;
    }
    const QSize size = window->size() * window->effectiveDevicePixelRatio();
    std::vector<std::uint32_t> pixels(std::size_t(size.width()) * std::size_t(size.height()));
    gl->functions()->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // A shade a user cannot tell apart is no change: the renderer moves a few pixels by one
    // whenever its shared caches of letters and pictures grow (as the window's warm-up makes
    // them grow out of sight).
    const auto apart = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a >> shift) & 0xff) - int((b >> shift) & 0xff);
            if (d > 2 || d < -2) return true;
        }
        return false;
    };
    bool changed = pixels.size() != report.lastPixels.size();
    for (std::size_t i = 0; !changed && i < pixels.size(); ++i) changed = apart(pixels[i], report.lastPixels[i]);
    if (changed) report.lastPixels.swap(pixels);
    report.frameChanged = changed;
}

void reportSettled(const std::shared_ptr<SettledReport>& report, QQuickWindow* window) {
    TKXApplication* app = TKXApplication::instance();
    if (!app) return;
    report->quiet = new QTimer(window);
    report->quiet->setSingleShot(true);
    report->quiet->setInterval(1000);
    QObject::connect(app, &TKXApplication::gotoMainPage, window, [window, report] {
        report->home = true;
        window->update();
    });
    QObject::connect(
        window, &QQuickWindow::afterRendering, window, [window, report] { noteFramePixels(*report, window); },
        Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [app, report] {
        if (!report->frameChanged || !report->home || app->property("accountId").toString().isEmpty()) return;
        report->lastFrame = std::chrono::steady_clock::now();
        report->arm();
    });
    QObject::connect(report->quiet, &QTimer::timeout, window, [report] {
        std::printf("settled %lld\n", steadyNs(report->lastFrame));
        std::fflush(stdout);
    });
}

}  // namespace

void useLoopbackServices(TKXApplicationSetup& setup) {
    const int doh = portFromEnvironment("TKX_SIM_DOH_PORT");
    const int dot = portFromEnvironment("TKX_SIM_DOT_PORT");
    const int dns = portFromEnvironment("TKX_SIM_DNS_PORT");
    if (doh && dot) setup.resolverLists = loopbackResolverLists(doh, dot);
    if (dns) setup.dnsServers = "127.0.0.1:" + std::to_string(dns);
    if (const char* bundle = std::getenv("TKX_SIM_CA_BUNDLE"); bundle && *bundle) setup.caBundlePath = bundle;
    // The simulated service's own address, not the placeholder of builds without a service.
    setup.supportEmail = QStringLiteral("support@tkx.test");
    if (const char* report = std::getenv("TKX_REPORT_FIRST_FRAME"); report && std::string(report) == "1") {
        setup.mainWindowShown = [](QQuickWindow* window) {
            // Timed as the frame is swapped (on the GUI thread: the basic render loop); the
            // program ends from the event loop afterwards.
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
                static bool printed = false;
                if (printed) return;
                printed = true;
                std::printf("first frame %lld\n", steadyNs());
                std::fflush(stdout);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            });
        };
    } else if (const char* settled = std::getenv("TKX_REPORT_SETTLED"); settled && std::string(settled) == "1") {
        auto report = std::make_shared<SettledReport>();
        setup.mainWindowShown = [report](QQuickWindow* window) { reportSettled(report, window); };
        setup.startRefreshEnded = [report] {
            report->refreshed = true;
            report->arm();
        };
    } else if (const char* account = std::getenv("TKX_DEMO_SIGN_IN"); account && *account) {
        // "<e-mail> <password>"
        const QString text = QString::fromLocal8Bit(account);
        const int space = text.indexOf(QLatin1Char(' '));
        if (space > 0) {
            const QString email = text.left(space), password = text.mid(space + 1);
            setup.mainWindowShown = [email, password](QQuickWindow* window) {
                signInOnThePage(window, email, password);
            };
        }
    }
}
