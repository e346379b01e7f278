#include "PageHarness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>

#include "ApplicationIconProvider.h"
#include "Contrast.h"
#include "ImageHandle.h"
#include "QmlResources.h"
#include "testsupport/QmlWarnings.h"
#include "testsupport/SpinUntil.h"
#include "ui/ClipboardProxy.h"
#include "views/AboutView.h"
#include "views/AdsTrackerMalvareView.h"
#include "views/ChatView.h"
#include "views/HomeView.h"
#include "views/LocationsView.h"
#include "views/LoginView.h"
#include "views/PreferencesView.h"
#include "views/PromoCodesView.h"
#include "views/ReferralView.h"
#include "views/SplitTunnelSettingsView.h"

namespace screenstest {

namespace {

TestApp* currentApp = nullptr;

using tkxtest::WindowDriver;
constexpr auto visit = &WindowDriver::visit;
constexpr auto visibleOnScreen = &WindowDriver::visibleOnScreen;

}  // namespace

void registerPageTypes(TestApp* current) {
    currentApp = current;
    static bool done = false;
    if (done) return;
    done = true;
    initQmlResources();
    QQuickStyle::setStyle("Material");
    qmlRegisterUncreatableType<ImageHandle>("com.talvex", 1, 0, "ImageHandle",
                                            "ImageHandle is created by FlagProvider");
    qmlRegisterSingletonType<TestApp>("com.talvex", 1, 0, "TkxApp", [](QQmlEngine*, QJSEngine*) -> QObject* {
        QQmlEngine::setObjectOwnership(currentApp, QQmlEngine::CppOwnership);
        return currentApp;
    });
    qmlRegisterType<StyleScheme>("com.talvex", 1, 0, "Style");
    qmlRegisterType<HomeView>("com.talvex", 1, 0, "HomeView");
    qmlRegisterType<LoginView>("com.talvex", 1, 0, "LoginView");
    qmlRegisterType<LocationsView>("com.talvex", 1, 0, "LocationsView");
    qmlRegisterType<ClipboardProxy>("com.talvex", 1, 0, "Clipboard");
    qmlRegisterType<PreferencesView>("com.talvex", 1, 0, "PreferencesView");
    qmlRegisterType<ReferralView>("com.talvex", 1, 0, "ReferralView");
    qmlRegisterType<PromoCodesView>("com.talvex", 1, 0, "PromoCodesView");
    qmlRegisterType<AboutView>("com.talvex", 1, 0, "AboutView");
    qmlRegisterType<SplitTunnelSettingsView>("com.talvex", 1, 0, "SplitTunnelSettingsView");
    qmlRegisterType<AdsTrackerMalvareView>("com.talvex", 1, 0, "AdsTrackerMalvareView");
    qmlRegisterType<ChatView>("com.talvex", 1, 0, "ChatView");
}

PageHarness::PageHarness(TestApp& app, const QString& flagFolder, const QStringList& drawnFlags) : app(app) {
    // A warning of our pages fails the test it came in.
    tkxtest::qmlwarnings::install();
    tkxtest::qmlwarnings::failTestsOnThem();
    registerPageTypes(&app);
    QDir().mkpath(flagFolder);
    const QColor colours[] = {"#dd0000", "#21468b", "#003580", "#ffce00", "#009246", "#b22234"};
    int n = 0;
    for (const QString& code : drawnFlags) {
        QImage flag(60, 40, QImage::Format_RGB32);
        flag.fill(colours[n++ % 6]);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 60; ++x) flag.setPixelColor(x, y, QColor("#1d1d21"));
        for (int y = 27; y < 40; ++y)
            for (int x = 0; x < 60; ++x) flag.setPixelColor(x, y, QColor("#f5f2f0"));
        flag.save(flagFolder + "/" + code + ".png");
    }
    flagsProvider = std::make_unique<FlagsProvider>(
        app.repository(), app.observeOnMainThread(),
        [](const std::string& url, const requests::Headers&) {
            return rx::observable<>::error<std::string>(std::runtime_error("no downloads in page tests: " + url));
        },
        flagFolder, std::chrono::seconds(3600));
    engine = std::make_unique<QQmlApplicationEngine>();
    provideScreensContext(*engine, app);
    // The application object retranslates the pages before it tells the views.
    QQmlEngine* pages = engine.get();
    QObject::connect(&app, &TestApp::localeChanged, pages, [pages] { pages->retranslate(); });
    engine->rootContext()->setContextProperty("flagsProvider", flagsProvider.get());
    engine->addImageProvider("apps-icons", new ApplicationIconProvider);
    engine->load(QUrl("qrc:/main.qml"));
    if (!engine->rootObjects().isEmpty()) root = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    driver = std::make_unique<WindowDriver>(root, QStringLiteral(TKX_SCREENS_PICTURES_DIR));
    if (root) {
        palette = root->findChild<StyleScheme*>("tkxStyle");
        app.palette = palette;
        setScale(app.guiScaleFactor);
        root->show();
        root->requestActivate();
        // Shortcuts need the active window; a test finding none fails on what it then misses.
        if (!QTest::qWaitForWindowActive(root)) qWarning("the pages' window did not become active");
    }
}

PageHarness::~PageHarness() {
    app.palette = nullptr;
    engine.reset();
    flagsProvider.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PageHarness::setScale(double scale) {
    app.guiScaleFactor = scale;
    emit app.guiScaleFactorChanged(scale);
    const QSize size(qRound(360 * scale), qRound(592 * scale));
    root->setMinimumSize(size);
    root->setMaximumSize(size);
    root->resize(size);
    // A shown window gets its new size from the display server in its own time, and its items
    // (the overlay of the dialogs among them) after it.
    if (!tkxtest::spinUntil(
            [&] { return root->size() == size && (!root->isVisible() || root->contentItem()->size() == QSizeF(size)); },
            kPatience))
        ADD_FAILURE() << "the window keeps " << root->width() << "x" << root->height() << ", its items "
                      << root->contentItem()->width() << "x" << root->contentItem()->height();
    if (!waitUntilStill()) ADD_FAILURE() << "the window does not rest after the scale changed";
}

void PageHarness::setDarkPalette(bool dark) {
    dark ? style()->applyDarkPalette() : style()->applyLightPalette();
    if (!waitUntilStill()) ADD_FAILURE() << "the window does not rest after the palette changed";
}

QQuickItem* PageHarness::currentPage() const { return driver->currentPage(); }

QString PageHarness::currentPageName() const { return driver->currentPageName(); }

bool PageHarness::waitForPage(const QString& name) { return driver->waitForPage(name, kPatience); }

QQuickItem* PageHarness::waitFor(const QString& name) { return driver->waitFor(name, kPatience); }

bool PageHarness::waitUntilOpen(const QString& name) {
    return tkxtest::spinUntil(
        [&] {
            for (QObject* popup : root->findChildren<QObject*>(name))
                if (popup->inherits("QQuickPopup") && popup->property("opened").toBool()) return true;
            return false;
        },
        kPatience);
}

bool PageHarness::waitUntilClosed(const QString& name) {
    return tkxtest::spinUntil(
        [&] {
            for (QObject* popup : root->findChildren<QObject*>(name))
                if (popup->inherits("QQuickPopup") && popup->property("visible").toBool()) return false;
            return true;
        },
        kPatience);
}

namespace {

// Something of the window still moves or is about to change by itself.
bool moving(QObject* object) {
    if (object->inherits("QQuickStackView")) return object->property("busy").toBool();
    // Opening or closing: shown, not yet (or no longer) open.
    if (object->inherits("QQuickPopup"))
        return object->property("visible").toBool() != object->property("opened").toBool();
    if (object->inherits("QQuickFlickable")) return object->property("moving").toBool();
    // Animations that end; a spinner's go on for ever (Animation.Infinite).
    if (object->inherits("QQuickAbstractAnimation"))
        return object->property("running").toBool() && object->property("loops").toInt() >= 0;
    if (object->inherits("QQmlTimer"))
        return object->property("running").toBool() && !object->property("repeat").toBool();
    // An animated change: the property has not reached the value given yet.
    if (object->inherits("QQuickBehavior")) {
        const QVariant target = object->property("targetValue");
        const QVariant held = object->property("targetProperty");
        if (!target.isValid() || qstrcmp(held.typeName(), "QQmlProperty") != 0) return false;
        const auto* property = static_cast<const QQmlProperty*>(held.constData());
        return property->isValid() && property->read() != target;
    }
    return false;
}

}  // namespace

bool PageHarness::waitUntilStill() {
    return tkxtest::spinUntil(
        [this] {
            const auto objects = root->findChildren<QObject*>();
            return std::none_of(objects.begin(), objects.end(), moving);
        },
        kPatience);
}

QQuickItem* PageHarness::find(const QString& name) const { return driver->find(name); }

bool PageHarness::clickItem(QQuickItem* item) { return driver->clickItem(item); }

bool PageHarness::click(const QString& name) { return driver->click(name); }

bool PageHarness::pressKey(Qt::Key key) { return driver->pressKey(key); }

bool PageHarness::type(const QString& name, const QString& text) { return driver->type(name, text); }

QImage PageHarness::grab(const QString& name) { return driver->grab(name); }

QStringList PageHarness::pictureBothPalettes(const QString& state, std::initializer_list<double> scales) {
    QStringList wrong;
    if (!waitUntilStill()) wrong << state + ": never still";
    for (const double scale : scales) {
        setScale(scale);
        for (const bool dark : {false, true}) {
            setDarkPalette(dark);
            const QString name = QString("%1-%2-%3").arg(state, dark ? "dark" : "light").arg(int(scale * 100));
            if (grab(name).isNull()) wrong << name + ": no picture";
            const QStringList problems = layoutProblems();
            if (!problems.isEmpty()) wrong << name + ": " + problems.join("; ");
        }
    }
    setScale(1.0);
    setDarkPalette(false);
    return wrong;
}

QStringList PageHarness::visibleTexts() const {
    QStringList texts;
    visit(root->contentItem(), [&](QQuickItem* item) {
        if (!item->inherits("QQuickText") || !visibleOnScreen(item)) return;
        QString text = item->property("text").toString();
        if (Qt::mightBeRichText(text) || item->property("textFormat").toInt() == Qt::RichText)
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        if (!text.trimmed().isEmpty()) texts << text;
    });
    return texts;
}

QStringList PageHarness::layoutProblems(const QStringList& elidedOk) const {
    QStringList problems;
    struct Shown {
        QQuickItem* item;
        QRectF rect;
        QQuickItem* layer;  // the page area or one popup: layers cover each other by design
    };
    const auto layerOf = [this](QQuickItem* item) {
        QQuickItem* layer = item;
        while (layer->parentItem() && layer->parentItem() != root->contentItem() &&
               !layer->parentItem()->inherits("QQuickOverlay"))
            layer = layer->parentItem();
        return layer;
    };
    std::vector<Shown> texts;
    const QRectF windowRect(0, 0, root->width(), root->height());
    visit(root->contentItem(), [&](QQuickItem* item) {
        if (!item->inherits("QQuickText") || !visibleOnScreen(item)) return;
        const QString text = item->property("text").toString();
        if (text.trimmed().isEmpty()) return;
        const QString label = text.left(40);
        // The drawn text, as the window shows it: inside the paddings, aligned.
        const qreal left = item->property("leftPadding").toReal(), top = item->property("topPadding").toReal();
        const qreal innerWidth = item->width() - left - item->property("rightPadding").toReal();
        const qreal innerHeight = item->height() - top - item->property("bottomPadding").toReal();
        const qreal w = std::min<qreal>(item->property("contentWidth").toReal(), innerWidth);
        const qreal h = std::min<qreal>(item->property("contentHeight").toReal(), innerHeight);
        const auto align = item->property("horizontalAlignment").toInt();
        const qreal x = align & Qt::AlignHCenter ? (innerWidth - w) / 2 : align & Qt::AlignRight ? innerWidth - w : 0;
        QRectF rect = item->mapRectToScene(QRectF(left + x, top, w, h));
        // A text scrolled out of a clipping view is not shown; a text partly scrolled out is cut by the view.
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem())
            if (a->clip()) rect = rect.intersected(a->mapRectToScene(a->boundingRect()));
        if (rect.isEmpty()) return;
        // Elided, or longer than a box that clips it.
        const bool overflows = item->clip() && item->property("contentHeight").toReal() > innerHeight + 0.5;
        if ((item->property("truncated").toBool() || overflows) && !elidedOk.contains(item->objectName()) &&
            !elidedOk.contains(text))
            problems << "cut: " + label;
        if (!windowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) problems << "off the window: " + label;
        // Drawn smaller than the palette's contrast holds for.
        const QFont font = item->property("font").value<QFont>();
        const qreal designed =
            font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * root->screen()->logicalDotsPerInchY() / 72;
        const qreal drawn = designed * (item->mapToScene(QPointF(0, 1)).y() - item->mapToScene(QPointF(0, 0)).y());
        if (drawn < StyleScheme::kSmallestTextSize - 0.01)
            problems << QString("too small, %1 px: %2").arg(drawn, 0, 'f', 1).arg(label);
        // A label on a box of its own (a failure box, a note): its colour against the box's, as
        // the page binds them. Text on the page itself is the palette test's.
        auto* box = item->property("background").value<QQuickItem*>();
        const QVariant boxColour = box && box->isVisible() ? box->property("color") : QVariant();
        if (boxColour.userType() == QMetaType::QColor && boxColour.value<QColor>().alpha() == 255) {
            const QColor ink = item->property("color").value<QColor>();
            const double ratio = contrast(ink, boxColour.value<QColor>());
            if (ink.alpha() == 255 && ratio < kTextContrast)
                problems << QString("hard to read, %1 on %2, %3:1: %4")
                                .arg(ink.name(), boxColour.value<QColor>().name())
                                .arg(ratio, 0, 'f', 2)
                                .arg(label);
        }
        texts.push_back({item, rect, layerOf(item)});
    });
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[i].layer != texts[j].layer) continue;
            const QRectF overlap = texts[i].rect.intersected(texts[j].rect);
            if (overlap.width() > 1 && overlap.height() > 1)
                problems << "overlap: " + texts[i].item->property("text").toString().left(30) + " / " +
                                texts[j].item->property("text").toString().left(30);
        }
    return problems;
}

}  // namespace screenstest
