/*
 * Forwards each call to a SingleInstance child, which does the locking and messaging, and re-emits
 * its messageReceived as the application's own signal.
 */
#include "singleapp/QtSingleCoreApplication.h"

#include "singleapp/SingleInstance.h"

QtSingleCoreApplication::QtSingleCoreApplication(int& argc, char** argv)
    : QtSingleCoreApplication(QString(), argc, argv) {}

// The QCoreApplication base must be built first, because defaultId() reads applicationFilePath(),
// which needs a live application object.
QtSingleCoreApplication::QtSingleCoreApplication(const QString& id, int& argc, char** argv)
    : QCoreApplication(argc, argv),
      instance_(new SingleInstance(id.isEmpty() ? SingleInstance::defaultId() : id, this)) {
    connect(instance_, &SingleInstance::messageReceived, this, &QtSingleCoreApplication::messageReceived);
}

QtSingleCoreApplication::~QtSingleCoreApplication() = default;

// Can change state: if the lock has become free, this call makes the process primary and returns
// false.
bool QtSingleCoreApplication::isRunning() { return instance_->isRunning(); }

QString QtSingleCoreApplication::id() const { return instance_->id(); }

bool QtSingleCoreApplication::sendMessage(const QString& message, int timeout) {
    return instance_->sendMessage(message, timeout);
}
