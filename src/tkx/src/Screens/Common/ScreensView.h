// The base of the pages' views (HomeView, LoginView, ...): where a view gets its screens
// context. A view made by a QML engine takes the context attached to that engine as QML begins
// it (classBegin, before any property is set); a view made in C++ is handed one. A view whose
// engine has none logs the error, naming itself, its page and the missing context, and does
// nothing: its page stays empty instead of ending the program.
#pragma once

#include <QObject>
#include <QQmlParserStatus>

#include "ScreensContext.h"

class ScreensView : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

 public:
    void classBegin() override;
    void componentComplete() override {}

    // The view's context, or null when its engine had none.
    ScreensContext* context() const { return screensContext; }

 protected:
    explicit ScreensView(QObject* parent) : QObject(parent) {}
    // Takes `context` and builds the view over it (attach); a view made in C++ calls it from
    // its constructor.
    void useContext(ScreensContext& context);
    // Builds the view's presenter and connections over `context`; called once.
    virtual void attach(ScreensContext& context) = 0;

 private:
    ScreensContext* screensContext = nullptr;
};
