// The root window of the pages as the program shows it, for tests and benchmarks: the real
// main.qml from the resources with the test application object as TkxApp, a flag provider over
// the test's repository, the window sized from the scale, and helpers to find, click, type into
// and picture what it shows.
#pragma once

#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <memory>

#include "FlagsProvider.h"
#include "TestApp.h"
#include "testsupport/WindowDriver.h"
#include "ui/StyleScheme.h"

namespace screenstest {

class PageHarness {
 public:
    // `app` stays the test's; `flagFolder` holds the flag cache (pictures drawn there for the
    // codes given, so the pages show flags without a download).
    PageHarness(TestApp& app, const QString& flagFolder, const QStringList& drawnFlags = {});
    ~PageHarness();

    QQuickWindow* window() const { return root; }
    StyleScheme* style() const { return palette; }
    FlagsProvider* flags() const { return flagsProvider.get(); }

    // Sizes the window as the application object does and lets the pages re-layout.
    void setScale(double scale);
    void setDarkPalette(bool dark);

    // The page on top of the stack, and its objectName.
    QQuickItem* currentPage() const;
    QString currentPageName() const;
    // Waits until the page on top is `name` and no transition runs.
    bool waitForPage(const QString& name);
    // Lets animations, bindings and pending work settle for a while.
    void settle(int ms = 100);

    // The visible item named `name` anywhere in the window (pages, drawer, dialogs), or null.
    QQuickItem* find(const QString& name) const;
    bool click(const QString& name);
    bool clickItem(QQuickItem* item);
    // A key press the window's shortcuts see: they need the window active, which another test
    // program's window on the same display can take. False when it was not active throughout.
    bool pressKey(Qt::Key key);
    // Gives the field the focus and types the text into it.
    bool type(const QString& name, const QString& text);

    // The window as drawn, saved as <pictures>/<name>.png.
    QImage grab(const QString& name);
    // What a reader of the page would see as broken: visible texts cut off or elided, outside
    // the window, or overlapping another visible text of the page. Items named in `elidedOk`
    // may elide (a long value by design).
    QStringList layoutProblems(const QStringList& elidedOk = {}) const;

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
