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

// The item's name, or the nearest named parent's, for messages.
QString nameOf(const QQuickItem* item) {
    const QQuickItem* named = item;
    while (named && named->objectName().isEmpty()) named = named->parentItem();
    return named ? named->objectName() : QString("?");
}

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
    // (the overlay of the dialogs among them) after it; what it draws takes the new size later
    // still (a picture taken before holds the new page in a corner of the old size).
    const auto drawnAtSize = [&] {
        const QImage shot = root->grabWindow();
        return shot.size() == size * root->devicePixelRatio();
    };
    if (!tkxtest::spinUntil(
            [&] {
                return root->size() == size &&
                       (!root->isVisible() || (root->contentItem()->size() == QSizeF(size) && drawnAtSize()));
            },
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

bool PageHarness::sendKey(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    return driver->sendKey(key, modifiers, text);
}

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

QRectF PageHarness::coverOf(QObject* popup) {
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    QQuickItem* box = content ? content->parentItem() : nullptr;
    if (!box) return QRectF();
    const QRectF open = box->mapRectToScene(box->boundingRect());
    return open.united(open.translated(1, 1).adjusted(-8, -8, 8, 8));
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

namespace {

// The window as a reader sees it now: its picture, and whether a drawing is whole and in sight:
// not cut by the window or a view that clips it, not on a page under the one shown, not under
// the busy overlay or a busy dim nor under an open popup above its own layer (a modal one dims
// the whole page). Only such a drawing tells what a reader sees of it.
class Sight {
 public:
    Sight(QQuickWindow* root, bool busy) : root(root), busy(busy), shot(root->grabWindow()) {
        ratio = shot.width() / std::max<qreal>(1, root->width());
        windowRect = QRectF(0, 0, root->width(), root->height());
        for (QObject* object : root->findChildren<QObject*>()) {
            if (!object->inherits("QQuickPopup") || !object->property("visible").toBool()) continue;
            auto* content = object->property("contentItem").value<QQuickItem*>();
            QQuickItem* popup = content ? content->parentItem() : nullptr;
            if (!popup || !popup->parentItem()) continue;
            overlay = popup->parentItem();
            popups.push_back({PageHarness::coverOf(object),
                              object->property("modal").toBool() && object->property("dim").toBool(),
                              {popup->z(), int(overlay->childItems().indexOf(popup))}});
        }
        visit(root->contentItem(), [&](QQuickItem* item) {
            if (item->objectName() == "busyDim" && visibleOnScreen(item))
                dims.push_back(item->mapRectToScene(item->boundingRect()));
        });
        stack = root->findChild<QQuickItem*>("stackView");
        shownPage = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
    }

    const QImage& picture() const { return shot; }
    const QRectF& window() const { return windowRect; }
    // A place in the window as the picture's pixels.
    QRect pixels(const QRectF& r) const { return QRectF(r.topLeft() * ratio, r.size() * ratio).toAlignedRect(); }

    // The page area or the one popup the item is in: layers cover each other by design.
    QQuickItem* layerOf(QQuickItem* item) const {
        QQuickItem* layer = item;
        while (layer->parentItem() && layer->parentItem() != root->contentItem() &&
               !layer->parentItem()->inherits("QQuickOverlay"))
            layer = layer->parentItem();
        return layer;
    }

    bool inSight(QQuickItem* item, const QRectF& rect) const {
        if (!windowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) return false;
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
            if (a->clip() && !a->mapRectToScene(a->boundingRect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
                return false;
            if (stack && a->parentItem() == stack && a != shownPage) return false;
        }
        QQuickItem* layer = layerOf(item);
        const bool inPopup = overlay && layer->parentItem() == overlay;
        if (!inPopup && busy) return false;
        if (!inPopup)
            for (const QRectF& dim : dims)
                if (dim.intersects(rect)) return false;
        const std::pair<qreal, int> order{layer->z(), inPopup ? int(overlay->childItems().indexOf(layer)) : -1};
        for (const Popup& popup : popups) {
            if (inPopup && popup.order <= order) continue;
            if (popup.dims || popup.rect.intersects(rect)) return false;
        }
        return true;
    }

    // A text item's drawn text, as the window shows it: inside the paddings, aligned.
    static QRectF drawnText(QQuickItem* item) {
        const qreal left = item->property("leftPadding").toReal(), top = item->property("topPadding").toReal();
        const qreal innerWidth = item->width() - left - item->property("rightPadding").toReal();
        const qreal innerHeight = item->height() - top - item->property("bottomPadding").toReal();
        const qreal w = std::min<qreal>(item->property("contentWidth").toReal(), innerWidth);
        const qreal h = std::min<qreal>(item->property("contentHeight").toReal(), innerHeight);
        const auto align = item->property("horizontalAlignment").toInt();
        const qreal x = align & Qt::AlignHCenter ? (innerWidth - w) / 2 : align & Qt::AlignRight ? innerWidth - w : 0;
        const auto valign = item->property("verticalAlignment").toInt();
        const qreal y = valign & Qt::AlignVCenter  ? (innerHeight - h) / 2
                        : valign & Qt::AlignBottom ? innerHeight - h
                                                   : 0;
        return item->mapRectToScene(QRectF(left + x, top + y, w, h));
    }

    // Its glyphs as drawn against what they are drawn on: small glyphs are smoothed into their
    // background and never reach the colour they are given, so the colours as set say too
    // little. A text on a picture or a gradient (no colour around it is most of it) is left to
    // the palette test, which holds it against each colour it may lie on. Empty: it reads.
    QString hardToRead(const QRectF& drawn, const QString& label) const {
        const QRect ink = pixels(drawn);
        const Drawn measured = drawnContrast(shot, ink, ink.adjusted(-3, -3, 3, 3));
        if (measured.backgroundShare < 0.5 || measured.strongest >= kTextContrast) return QString();
        return QString("hard to read, at best %1:1 on %2 as drawn: %3")
            .arg(measured.strongest, 0, 'f', 2)
            .arg(measured.background.name(), label);
    }

 private:
    struct Popup {
        QRectF rect;  // with the shadow's room
        bool dims;
        std::pair<qreal, int> order;
    };
    QQuickWindow* root;
    bool busy;
    QImage shot;
    qreal ratio = 1;
    QRectF windowRect;
    std::vector<Popup> popups;
    std::vector<QRectF> dims;
    QQuickItem* overlay = nullptr;
    QQuickItem* stack = nullptr;
    QQuickItem* shownPage = nullptr;
};

}  // namespace

QStringList PageHarness::layoutProblems(const QStringList& elidedOk) const {
    QStringList problems;
    struct Shown {
        QQuickItem* item;
        QRectF rect;
        QQuickItem* layer;
    };
    std::vector<Shown> texts;
    const Sight sight(root, find("busyFrame") != nullptr);
    const QRectF& windowRect = sight.window();
    visit(root->contentItem(), [&](QQuickItem* item) {
        if (!item->inherits("QQuickText") || !visibleOnScreen(item)) return;
        const QString text = item->property("text").toString();
        if (text.trimmed().isEmpty()) return;
        const QString label = text.left(40);
        const qreal innerHeight =
            item->height() - item->property("topPadding").toReal() - item->property("bottomPadding").toReal();
        const QRectF whole = Sight::drawnText(item);
        QRectF rect = whole;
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
        if (sight.inSight(item, whole)) {
            const QString unread = sight.hardToRead(whole, label);
            if (!unread.isEmpty()) problems << unread;
        }
        texts.push_back({item, rect, sight.layerOf(item)});
    });
    // A hint's icon, a mark with no text: its strokes as drawn at 3:1 against what lies around it.
    visit(root->contentItem(), [&](QQuickItem* item) {
        if (!palette || !item->inherits("QQuickImage") || !visibleOnScreen(item) ||
            item->property("source").toUrl().toString() != palette->tooltipImage())
            return;
        const QRectF shown = item->mapRectToScene(item->boundingRect());
        if (!sight.inSight(item, shown)) return;
        const QRect icon = sight.pixels(shown);
        const Drawn drawn = drawnContrast(sight.picture(), icon, icon.adjusted(-3, -3, 3, 3));
        if (drawn.strongest < kMarkContrast)
            problems << QString("hint icon hard to see, at best %1:1 on %2 as drawn: %3")
                            .arg(drawn.strongest, 0, 'f', 2)
                            .arg(drawn.background.name(), nameOf(item));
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

QStringList PageHarness::unreadable(const QList<QQuickItem*>& texts) const {
    QStringList problems;
    const Sight sight(root, find("busyFrame") != nullptr);
    for (QQuickItem* item : texts) {
        const QString label = nameOf(item);
        const QRectF drawn = Sight::drawnText(item);
        if (!visibleOnScreen(item) || !sight.inSight(item, drawn)) {
            problems << "not in sight: " + label;
            continue;
        }
        const QString unread = sight.hardToRead(drawn, label);
        if (!unread.isEmpty()) problems << unread;
    }
    return problems;
}

}  // namespace screenstest
