// The receiver's application object: a single-instance core application that
// also runs the rx run loop through which pipelines deliver on the main thread.
#pragma once

#include "rx/rxqt.h"
#include "singleapp/QtSingleCoreApplication.h"

class Application : public QtSingleCoreApplication {
    Q_OBJECT

 public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Observing (or subscribing) through it runs on the main thread, from the Qt
    // event loop, always queued.
    rx::coordination observeOnMainThread() const;

    // The running application, or null outside one.
    static Application* instance() { return qobject_cast<Application*>(QCoreApplication::instance()); }

 private:
    rxqt::run_loop* runLoop;  // a QObject child: goes with the application
};
