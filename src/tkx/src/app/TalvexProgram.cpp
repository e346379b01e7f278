/*
 * Supplies the GUI's side of the start-up sequence: startup::run gets an object whose overrides
 * create the application, build its services, raise it and run its QML interface.
 */
#include "app/TalvexProgram.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTimer>

#include <utility>

#include "startup/StartUp.h"

namespace {

class TalvexParts : public startup::ProgramParts {
 public:
    explicit TalvexParts(TKXApplicationSetup setup) : setup(std::move(setup)) {}

    std::unique_ptr<QtSingleApplication> createApplication(int& argc, char** argv,
                                                           std::shared_ptr<ISettingsRepository> settings) override {
        return std::make_unique<TKXApplication>(argc, argv, std::move(settings), setup);
    }

    // The downcasts here and below hold only because createApplication makes nothing but a
    // TKXApplication; another type would be undefined behaviour.
    int buildServices(QtSingleApplication& app) override { return static_cast<TKXApplication&>(app).buildServices(); }

    void raise(QtSingleApplication& app) override { static_cast<TKXApplication&>(app).raise(); }

    int runInterface(QtSingleApplication& app) override {
        auto& application = static_cast<TKXApplication&>(app);
        // Local to this call, so the engine is destroyed once exec() returns, while the
        // application still exists; the QPointer then reads null instead of dangling.
        QQmlApplicationEngine engine;
        const QPointer<QQmlApplicationEngine> guarded(&engine);
        // From the first turn of the event loop, not before it runs.
        QTimer::singleShot(0, &application, [&application, guarded] { application.initializeQml(guarded); });
        return application.exec();
    }

 private:
    TKXApplicationSetup setup;
};

}  // namespace

int runTalvexVpn(int& argc, char** argv, TKXApplicationSetup setup) {
    TalvexParts parts(std::move(setup));
    return startup::run(argc, argv, parts);
}
