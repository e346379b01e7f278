// Objects a view publishes to its page as root-context properties of the QML engine (the lists
// of the locations page, the device list). The root context outlives the page, so when the view
// goes each name that still refers to its object is set to null: a page made later must never
// read an object that is gone.
#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <utility>
#include <vector>

class RootContextProperties {
 public:
    RootContextProperties() = default;
    ~RootContextProperties();
    RootContextProperties(const RootContextProperties&) = delete;
    RootContextProperties& operator=(const RootContextProperties&) = delete;

    // Sets `name` on the root context of `engine` (nothing without an engine).
    void publish(QQmlEngine* engine, const QString& name, QObject* object);

 private:
    QPointer<QQmlEngine> engine;
    std::vector<std::pair<QString, QObject*>> published;
};
