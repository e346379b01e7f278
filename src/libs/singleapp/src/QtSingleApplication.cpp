#include "singleapp/QtSingleApplication.h"

#include "singleapp/SingleInstance.h"

// Qt 5 has no QApplication without its interface; the flag is kept for the
// callers that pass it.
QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool /*GUIenabled*/)
    : QtSingleApplication(QString(), argc, argv) {}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), instance_(new SingleInstance(id.isEmpty() ? SingleInstance::defaultId() : id, this)) {
    connect(instance_, &SingleInstance::messageReceived, this, &QtSingleApplication::messageReceived);
}

QtSingleApplication::~QtSingleApplication() = default;

bool QtSingleApplication::isRunning() { return instance_->isRunning(); }

QString QtSingleApplication::id() const { return instance_->id(); }

bool QtSingleApplication::sendMessage(const QString& message, int timeout) {
    return instance_->sendMessage(message, timeout);
}
