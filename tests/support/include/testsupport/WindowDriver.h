// Driving a Qt Quick window as a user would, for the page tests and the whole-program tests:
// items found by their objectName, clicks and keys through QTest, text typed into fields, the
// page on top of the window's page stack, and pictures of the window saved for a reader.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>

namespace tkxtest {

class WindowDriver {
 public:
    // `picturesFolder`: where grab() saves its pictures (made when needed).
    WindowDriver(QQuickWindow* window, QString picturesFolder);

    QQuickWindow* window() const { return root; }

    // The visible item named `name` anywhere in the window (pages, drawer, dialogs), or null.
    QQuickItem* find(const QString& name) const;
    // Waits, running the event loop, until `name` is shown; null at the time-out.
    QQuickItem* waitFor(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool click(const QString& name);
    bool clickItem(QQuickItem* item);
    // A key press the window's shortcuts see: they need the window active, which another test
    // program's window on the same display can take. False when it was not active throughout.
    bool pressKey(Qt::Key key);
    // A key (with its modifiers and text) to the item that holds the focus in the window, also
    // when another program's window has the display's keyboard (shortcuts need pressKey). False
    // without a window.
    bool sendKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString());
    // Gives the field the focus and types the text into it.
    bool type(const QString& name, const QString& text);

    // The page on top of the item named "stackView", and its objectName.
    QQuickItem* currentPage() const;
    QString currentPageName() const;
    // Waits until the page on top is `name` and no transition runs.
    bool waitForPage(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The window as drawn, saved as <pictures>/<name>.png.
    QImage grab(const QString& name);
    // A picture of one colour throughout: nothing was drawn.
    static bool isBlank(const QImage& image);

    // Every item under `item` (itself first), depth first.
    static void visit(QQuickItem* item, const std::function<void(QQuickItem*)>& f);
    // Shown: it and every parent visible and not transparent, and not drawn out of sight by the
    // window's warm-up (main.qml's "warmUp").
    static bool visibleOnScreen(QQuickItem* item);

 private:
    // Makes the window the display's active one (another test program's window on the same
    // display can take that); false when it would not become active.
    bool makeActive();

    QPointer<QQuickWindow> root;
    QString pictures;
};

}  // namespace tkxtest
