// The root window of the pages as the program shows it, for tests and benchmarks: the real
// main.qml from the resources with the test application object as TkxApp and as the views'
// screens context, a flag provider over the test's repository, the window sized from the scale,
// and helpers to find, click, type into and picture what it shows. A warning of our QML fails the test during which it
// came.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <chrono>
#include <initializer_list>
#include <memory>

#include "FlagsProvider.h"
#include "TestApp.h"
#include "testsupport/WindowDriver.h"
#include "ui/StyleScheme.h"

namespace screenstest {

class PageHarness {
 public:
    // The bound of the waits on the window: on a loaded machine the first page alone, compiled
    // from its QML, can take many seconds. A passing test never waits that long.
    static constexpr std::chrono::seconds kPatience{60};

    // `app` stays the test's; `flagFolder` holds the flag cache (pictures drawn there for the
    // codes given, so the pages show flags without a download).
    PageHarness(TestApp& app, const QString& flagFolder, const QStringList& drawnFlags = {});
    ~PageHarness();

    QQuickWindow* window() const { return root; }
    StyleScheme* style() const { return palette; }
    FlagsProvider* flags() const { return flagsProvider.get(); }

    // Sizes the window as the application object does; returns once it has the size and rests.
    void setScale(double scale);
    // Applies the palette; returns once the window rests.
    void setDarkPalette(bool dark);

    // The page on top of the stack, and its objectName.
    QQuickItem* currentPage() const;
    QString currentPageName() const;
    // Waits until the page on top is `name` and no transition runs.
    bool waitForPage(const QString& name);
    // Waits until the item named `name` is shown; null at the time-out.
    QQuickItem* waitFor(const QString& name);
    // Waits until the drawer or dialog named `name` is all the way open, its opening over.
    bool waitUntilOpen(const QString& name);
    // Waits until no drawer or dialog named `name` shows, its closing over: until then a modal
    // dialog or the drawer's shade takes the clicks meant for the page.
    bool waitUntilClosed(const QString& name);
    // Waits until the window rests: no page, tab, drawer or dialog moving, no finite animation,
    // animated change or one-shot timer running, no list scrolling. What it shows then is what
    // a user sees once things have stopped (endless spinners go on).
    bool waitUntilStill();

    // The visible item named `name` anywhere in the window (pages, drawer, dialogs), or null.
    QQuickItem* find(const QString& name) const;
    bool click(const QString& name);
    bool clickItem(QQuickItem* item);
    // A key press the window's shortcuts see: they need the window active, which another test
    // program's window on the same display can take. False when it was not active throughout.
    bool pressKey(Qt::Key key);
    // A key with its modifiers and text to the item that holds the focus (WindowDriver::sendKey).
    bool sendKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString());
    // Gives the field the focus and types the text into it.
    bool type(const QString& name, const QString& text);

    // The window as drawn, saved as <pictures>/<name>.png.
    QImage grab(const QString& name);
    // The window as shown now, once it rests, in both palettes at each of `scales`, saved as
    // <state>-<light|dark>-<scale in %>; the scale 1 and the light palette again after. What went
    // wrong, one line per picture: no rest, no picture, its layoutProblems.
    QStringList pictureBothPalettes(const QString& state, std::initializer_list<double> scales);
    // What a reader of the page would see as broken: visible texts cut off or elided, outside
    // the window, overlapping another visible text of the page, drawn smaller than the
    // palette's smallest text, or whose glyphs as drawn reach less than 4.5:1 against what
    // they are drawn on; a hint's icon whose strokes as drawn reach less than 3:1. The contrast
    // counts where a reader sees the drawing whole: not under the busy overlay, a busy dim (an
    // item named "busyDim") or a popup over its layer. Items named in `elidedOk` may elide (a
    // long value by design).
    QStringList layoutProblems(const QStringList& elidedOk = {}) const;
    // The texts given (labels, fields, rich-text views) as a reader sees them now: each in sight
    // (in the window, cut by no view, under no busy dim or popup) and reading at 4.5:1 as drawn,
    // the measure of layoutProblems. What is not, one line each.
    QStringList unreadable(const QList<QQuickItem*>& texts) const;
    // What an open popup (a tooltip, a dialog) lies over in the window: its box with the room of
    // the pages' popup shadow (moved by 1, blurred by 8).
    static QRectF coverOf(QObject* popup);
    // The texts a reader sees now (labels, captions, placeholders; rich text as plain text),
    // not what the user typed into a field.
    QStringList visibleTexts() const;

 private:
    TestApp& app;
    std::unique_ptr<FlagsProvider> flagsProvider;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QPointer<QQuickWindow> root;
    std::unique_ptr<tkxtest::WindowDriver> driver;
    // Found by its objectName at load; the name then reports the palette applied.
    QPointer<StyleScheme> palette;
};

// Registers the pages' QML types and TkxApp (which answers with the current test's object)
// once per program.
void registerPageTypes(TestApp* current);

}  // namespace screenstest
