#include "ScreensContext.h"

#include <QObject>
#include <QQmlEngine>

namespace {

// The engine's reference to its context: a child of the engine, so it goes with it, and no
// QML object can reach it.
class ContextLink : public QObject {
 public:
    ContextLink(ScreensContext& context, QQmlEngine& engine) : QObject(&engine), context(&context) {}
    ScreensContext* context;
};

ContextLink* linkOf(const QQmlEngine* engine) {
    if (!engine) return nullptr;
    for (QObject* child : engine->children())
        if (auto* link = dynamic_cast<ContextLink*>(child)) return link;
    return nullptr;
}

}  // namespace

void provideScreensContext(QQmlEngine& engine, ScreensContext& context) {
    if (ContextLink* link = linkOf(&engine)) link->context = &context;
    else new ContextLink(context, engine);
}

ScreensContext* screensContextOf(const QQmlEngine* engine) {
    const ContextLink* link = linkOf(engine);
    return link ? link->context : nullptr;
}
