#include "testsupport/WindowDriver.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

#include "testsupport/SpinUntil.h"

namespace tkxtest {

void WindowDriver::visit(QQuickItem* item, const std::function<void(QQuickItem*)>& f) {
    if (!item) return;
    f(item);
    for (QQuickItem* child : item->childItems()) visit(child, f);
}

bool WindowDriver::visibleOnScreen(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.01) return false;
        // What the window's warm-up draws, it draws out of sight.
        if (i->objectName() == QLatin1String("warmUp")) return false;
    }
    return true;
}

WindowDriver::WindowDriver(QQuickWindow* window, QString picturesFolder)
    : root(window), pictures(std::move(picturesFolder)) {}

QQuickItem* WindowDriver::find(const QString& name) const {
    QQuickItem* found = nullptr;
    visit(root ? root->contentItem() : nullptr, [&](QQuickItem* item) {
        if (!found && item->objectName() == name && visibleOnScreen(item)) found = item;
    });
    if (found || !root) return found;
    // A drawer or dialog: the item that shows it, while it is open.
    for (QObject* object : root->findChildren<QObject*>(name)) {
        if (!object->inherits("QQuickPopup") || !object->property("opened").toBool()) continue;
        if (auto* content = object->property("contentItem").value<QQuickItem*>()) return content->parentItem();
    }
    return nullptr;
}

QQuickItem* WindowDriver::waitFor(const QString& name, std::chrono::milliseconds timeout) const {
    QQuickItem* item = nullptr;
    spinUntil([&] { return (item = find(name)) != nullptr; }, timeout);
    return item;
}

bool WindowDriver::clickItem(QQuickItem* item) {
    if (!item || !root) return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // The pointer goes there first, as a user's does: what it hovered before (a hint's icon)
    // no longer counts as hovered.
    QTest::mouseMove(root, centre.toPoint());
    QTest::mouseClick(root, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool WindowDriver::click(const QString& name) { return clickItem(find(name)); }

bool WindowDriver::makeActive() {
    for (int attempt = 0; root && attempt < 5; ++attempt) {
        if (root->isActive()) return true;
        root->requestActivate();
        if (QTest::qWaitForWindowActive(root, 2000)) return true;
    }
    return false;
}

bool WindowDriver::pressKey(Qt::Key key) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!makeActive()) return false;
        QTest::keyClick(root, key);
        if (root->isActive()) return true;
    }
    return false;
}

bool WindowDriver::sendKey(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (!root) return false;
    // A window that lost the display's keyboard to another program's window gives no item the
    // keyboard. Its content takes the focus back as when the window is chosen again, so the item
    // that holds the focus in the page (the program's doing, which the test judges) gets the key.
    if (!root->isActive()) root->contentItem()->setFocus(true);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QGuiApplication::sendEvent(root, &press);
    QGuiApplication::sendEvent(root, &release);
    return true;
}

bool WindowDriver::type(const QString& name, const QString& text) {
    QQuickItem* field = find(name);
    if (!field) return false;
    field->forceActiveFocus();
    field->setProperty("text", "");
    for (const QChar c : text) sendKey(Qt::Key(0), Qt::NoModifier, QString(c));
    return field->property("text").toString() == text;
}

QQuickItem* WindowDriver::currentPage() const {
    QQuickItem* stack = find(QStringLiteral("stackView"));
    return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
}

QString WindowDriver::currentPageName() const {
    QQuickItem* page = currentPage();
    return page ? page->objectName() : QString();
}

bool WindowDriver::waitForPage(const QString& name, std::chrono::milliseconds timeout) const {
    return spinUntil(
        [&] {
            QQuickItem* stack = find(QStringLiteral("stackView"));
            return stack && currentPageName() == name && !stack->property("busy").toBool();
        },
        timeout);
}

QImage WindowDriver::grab(const QString& name) {
    deliverPostedEvents();
    if (!root) return QImage();
    const QImage image = root->grabWindow();
    QDir().mkpath(pictures);
    image.save(pictures + "/" + name + ".png");
    return image;
}

bool WindowDriver::isBlank(const QImage& image) {
    if (image.isNull()) return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

}  // namespace tkxtest
