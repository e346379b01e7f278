/*
 * Gives a view its context: classBegin finds it through the QML engine, C++ code hands it to
 * useContext, and both ways end in attach.
 */
#include "ScreensView.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtDebug>

void ScreensView::classBegin() {
    if (ScreensContext* found = screensContextOf(qmlEngine(this))) return useContext(*found);
    const QQmlContext* made = qmlContext(this);
    qCritical().noquote() << metaObject()->className() << "of"
                          << (made ? made->baseUrl().toString() : QStringLiteral("an unknown page"))
                          << "has no screens context: provideScreensContext was not called for its QML engine;"
                             " the view stays empty";
}

void ScreensView::useContext(ScreensContext& context) {
    // Set before attach, so context() already answers while the view is built.
    screensContext = &context;
    attach(context);
}
