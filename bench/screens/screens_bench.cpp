// What the user waits for on the locations page: the page with 200 locations from its creation
// to its first frame, and one search keystroke to the next frame, each against a plain QML
// ListView of the same 200 names (a QStandardItemModel, a proxy with a fixed-string filter),
// timed in interleaved rounds, the medians and their ratio printed.
// And the flag lookup the rows make: image(code) for a code already asked for, against the
// first call, which reads the cached configuration.
// The split-tunnel page with 300 installed applications: opened to its first frame (two
// registry scans on the GUI thread, then the icons of the rows shown), against the two scans
// alone; and an icon request that hits the provider's cache against one that extracts it.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "ApplicationIconProvider.h"
#include "FlagsProvider.h"
#include "ImageHandle.h"
#include "PageHarness.h"
#include "PairedRounds.h"
#include "TestApp.h"
#include "rx/rxqt.h"
#include "testsupport/PrivateUserFolders.h"
#include "views/LocationsView.h"
#include "vpn/InstalledApplications.h"
#include "winshim/registry.h"
#include "winshim/testing.h"
#include "winshim/testing/exeinfo.h"

namespace {

using screenstest::TestApp;

constexpr int kLocations = 200;
constexpr int kApplications = 300;

// 300 applications in the machine's uninstall keys, each with an executable of its own that
// holds a 32 by 32 icon.
void installApplications(const std::string& folder) {
    winshim::testing::TestExecutable layout;
    winshim::testing::TestIcon icon;
    icon.width = icon.height = 32;
    icon.argb.assign(32 * 32, 0xFF3366CCu);
    layout.iconGroups = {{icon}};
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (int i = 0; i < kApplications; ++i) {
        const std::string exe = folder + "/app" + std::to_string(i) + ".exe";
        winshim::testing::writeTestExecutable(exe, layout);
        const std::wstring key = uninstall + L"app" + std::to_wstring(i);
        const auto view = winshim::testing::RegView::Wow64;
        using winshim::registry::Value;
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayName",
                                           Value::sz(L"Application " + std::to_wstring(i)), view);
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation",
                                           Value::sz(QString::fromStdString(folder).toStdWString()), view);
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayIcon",
                                           Value::sz(QString::fromStdString(exe).toStdWString() + L",0"), view);
    }
}

Config twoHundredLocations() {
    Config c;
    for (int i = 0; i < kLocations; ++i) {
        const std::string code = "c" + std::to_string(i);
        c.locations.push_back(screenstest::location(code, "Location " + std::to_string(i), i % 40 == 7, i % 5 == 4));
    }
    return c;
}

// A window whose root item holds the palette and a Loader; pages are loaded into it.
struct Stage {
    explicit Stage(TestApp& app)
        : provider(
              app.repository(), app.observeOnMainThread(),
              [](const std::string&, const requests::Headers&) {
                  return rx::observable<>::error<std::string>(std::runtime_error("no downloads"));
              },
              QDir::tempPath() + "/flags", std::chrono::seconds(3600)) {
        provideScreensContext(engine, app);
        engine.rootContext()->setContextProperty("flagsProvider", &provider);
        engine.addImageProvider("apps-icons", new ApplicationIconProvider);
        engine.rootContext()->setContextProperty("plainModel", &plainFilter);
        for (int i = 0; i < kLocations; ++i) plain.appendRow(new QStandardItem(QString("Location %1").arg(i)));
        plainFilter.setSourceModel(&plain);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick 2.15
            import QtQuick.Controls 2.15
            import com.talvex 1.0
            Item {
                width: 360; height: 592
                Style { id: tkxStyle }
                property alias loader: loader
                Loader { id: loader; anchors.fill: parent }
                Loader { id: plainLoader; anchors.fill: parent }
                property alias plainLoader: plainLoader
                Component {
                    id: plainList
                    ListView {
                        model: plainModel
                        delegate: Text { height: 48; text: model.display }
                    }
                }
                property alias plainList: plainList
            })",
                          QUrl("qrc:/bench-stage.qml"));
        root = qobject_cast<QQuickItem*>(component.create());
        if (!root) qFatal("%s", qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        window.resize(360, 592);
        window.show();
        nextFrame();
    }
    ~Stage() { delete root; }

    // Waits for the window's next frame.
    void nextFrame() {
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        window.update();
        loop.exec();
    }
    QQuickItem* loader() const { return root->property("loader").value<QQuickItem*>(); }
    void load(const QVariant& what) {
        if (what.canConvert<QUrl>() && what.userType() == QMetaType::QUrl) loader()->setProperty("source", what);
        else loader()->setProperty("sourceComponent", what);
    }
    void unload() {
        loader()->setProperty("source", QUrl());
        loader()->setProperty("sourceComponent", QVariant());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QQmlEngine engine;
    QQuickWindow window;
    FlagsProvider provider;
    QStandardItemModel plain;
    QSortFilterProxyModel plainFilter;
    QQuickItem* root = nullptr;
};

TestApp* g_app = nullptr;
Stage* g_stage = nullptr;

bool pageShown(QQuickItem* loader) { return loader->property("item").value<QObject*>() != nullptr; }

// The page from its creation to its first frame, against the plain list.
void BM_LocationsPageToFirstFrame_vs_PlainList(benchmark::State& state) {
    const QVariant plainList = g_stage->root->property("plainList");
    const auto open = [](const QVariant& what) {
        return [what] {
            const double ms = benchsupport::timeMs([&] {
                g_stage->load(what);
                g_stage->nextFrame();  // the lists fill from the configuration on the GUI thread's next turn
                g_stage->nextFrame();
                return pageShown(g_stage->loader());
            });
            g_stage->unload();
            return ms;
        };
    };
    benchsupport::pairedRounds(state, "locations page with 200 locations to its first frame / plain list",
                               open(QUrl("qrc:/LocationsForm.qml")), open(plainList));
}
BENCHMARK(BM_LocationsPageToFirstFrame_vs_PlainList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// One search keystroke to the next frame, against the same filter on the plain list. Both are
// loaded, side by side in two loaders; only the one typed into is visible.
void BM_SearchKeystroke_vs_PlainListFilter(benchmark::State& state) {
    g_stage->load(QUrl("qrc:/LocationsForm.qml"));
    QQuickItem* plainLoader = g_stage->root->property("plainLoader").value<QQuickItem*>();
    plainLoader->setProperty("sourceComponent", g_stage->root->property("plainList"));
    g_stage->nextFrame();
    g_stage->nextFrame();
    QQuickItem* page = qobject_cast<QQuickItem*>(g_stage->loader()->property("item").value<QObject*>());
    if (!page) {
        state.SkipWithError("the page did not load");
        return;
    }
    QObject* field = page->findChild<QObject*>("locationSearchField");
    const auto show = [&](bool pageVisible) {
        g_stage->loader()->setVisible(pageVisible);
        plainLoader->setVisible(!pageVisible);
        g_stage->nextFrame();
    };
    // One letter typed, or taken back: on the page the groups and the filtered list trade places.
    bool typed = false, plainTyped = false;
    const auto type = [&] {
        show(true);
        return benchsupport::timeMs([&] {
            typed = !typed;
            field->setProperty("text", typed ? "L" : "");
            g_stage->nextFrame();
            return true;
        });
    };
    const auto filterPlain = [&] {
        show(false);
        return benchsupport::timeMs([&] {
            plainTyped = !plainTyped;
            g_stage->plainFilter.setFilterFixedString(plainTyped ? "L" : "");
            g_stage->nextFrame();
            return true;
        });
    };
    benchsupport::pairedRounds(state, "search keystroke to the next frame / the same filter on the plain list", type,
                               filterPlain);
    plainLoader->setProperty("sourceComponent", QVariant());
    g_stage->loader()->setVisible(true);
    g_stage->unload();
}
BENCHMARK(BM_SearchKeystroke_vs_PlainListFilter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void BM_FlagImageFirstCall(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto provider = std::make_unique<FlagsProvider>(g_app->repository(), g_app->observeOnMainThread(),
                                                        FlagsProvider::FetchFunction(), QDir::tempPath() + "/flags",
                                                        std::chrono::seconds(1));
        state.ResumeTiming();
        benchmark::DoNotOptimize(provider->image("c150"));
        state.PauseTiming();
        provider.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FlagImageFirstCall)->Unit(benchmark::kMicrosecond);

void BM_FlagImageRepeated(benchmark::State& state) {
    FlagsProvider provider(g_app->repository(), g_app->observeOnMainThread(), FlagsProvider::FetchFunction(),
                           QDir::tempPath() + "/flags", std::chrono::seconds(1));
    provider.image("c150");
    for (auto _ : state) benchmark::DoNotOptimize(provider.image("c150"));
}
BENCHMARK(BM_FlagImageRepeated)->Unit(benchmark::kMicrosecond);

void BM_OpenSplitTunnelPageToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        g_stage->load(QUrl("qrc:/SplitTunnelSettingsPage.qml"));
        g_stage->nextFrame();
        g_stage->nextFrame();
        state.PauseTiming();
        g_stage->unload();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSplitTunnelPageToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TwoInstalledApplicationScans(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(installedApplicationsForSplitTunnel());
        benchmark::DoNotOptimize(installedApplicationsForSplitTunnel());
    }
}
BENCHMARK(BM_TwoInstalledApplicationScans)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string g_iconFile;

void BM_IconRequestExtracts(benchmark::State& state) {
    const QString id = QString::fromStdString(g_iconFile) + ",0";
    for (auto _ : state) {
        state.PauseTiming();
        auto provider = std::make_unique<ApplicationIconProvider>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(provider->requestPixmap(id, nullptr, QSize(16, 16)));
        state.PauseTiming();
        provider.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IconRequestExtracts)->Unit(benchmark::kMicrosecond);

void BM_IconRequestFromCache(benchmark::State& state) {
    ApplicationIconProvider provider;
    const QString id = QString::fromStdString(g_iconFile) + ",0";
    provider.requestPixmap(id, nullptr, QSize(16, 16));
    for (auto _ : state) benchmark::DoNotOptimize(provider.requestPixmap(id, nullptr, QSize(16, 16)));
}
BENCHMARK(BM_IconRequestFromCache)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-screens-bench-");
    if (!::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication::setOrganizationName("TalvexVPN");
    QGuiApplication::setApplicationName("Talvex VPN");
    QGuiApplication app(argc, argv);
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    // QML warnings are shown: a page that fails to load would otherwise be timed as an empty one.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    benchmark::Initialize(&argc, argv);
    {
        rxqt::run_loop loop;
        TestApp testApp(loop.observe_on_run_loop());
        testApp.scriptedRepository->publishConfig(twoHundredLocations());
        const std::string apps = root + "/apps";
        std::filesystem::create_directories(apps);
        installApplications(apps);
        g_iconFile = apps + "/app0.exe";
        // The "Custom Set" list is shown when the page opens.
        testApp.settingsRepository->setSplitTunnelMode(1);
        screenstest::registerPageTypes(&testApp);
        g_app = &testApp;
        Stage stage(testApp);
        g_stage = &stage;
        benchmark::RunSpecifiedBenchmarks();
        g_stage = nullptr;
        g_app = nullptr;
    }
    if (root.rfind("/tmp/tkx-screens-bench-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
