/*
 * Publishes objects to QML under root-context names and withdraws them on destruction.
 */
#include "RootContextProperties.h"

#include <QQmlContext>

void RootContextProperties::publish(QQmlEngine* e, const QString& name, QObject* object) {
    if (!e) return;
    engine = e;
    engine->rootContext()->setContextProperty(name, object);
    published.emplace_back(name, object);
}

RootContextProperties::~RootContextProperties() {
    // The QPointer is null once the engine is destroyed.
    if (!engine) return;
    QQmlContext* root = engine->rootContext();
    // A name since given to another object is left alone.
    for (const auto& [name, object] : published)
        if (root->contextProperty(name).value<QObject*>() == object)
            root->setContextProperty(name, static_cast<QObject*>(nullptr));
}
