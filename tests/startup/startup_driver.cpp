// The program's start as tests run it: the real start-up sequence with an application
// object that builds no service but says on its output what start-up asked of it.
#include <cstdio>
#include <cstdlib>

#include "singleapp/QtSingleApplication.h"
#include "startup/StartUp.h"

namespace {

// Held from before main to the end of the process, as the program holds it.
startup::ProgramMutex programMutex;

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

class DriverParts : public startup::ProgramParts {
 public:
    std::unique_ptr<QtSingleApplication> createApplication(int& argc, char** argv,
                                                           std::shared_ptr<ISettingsRepository>) override {
        auto app = std::make_unique<QtSingleApplication>(argc, argv);
        say("application made");
        return app;
    }
    int buildServices(QtSingleApplication&) override {
        say("services built");
        const char* code = std::getenv("DRIVER_SERVICES_EXIT");
        return code ? std::atoi(code) : 0;
    }
    void raise(QtSingleApplication&) override { say("raised"); }
    int runInterface(QtSingleApplication& app) override {
        say("ready");
        return app.exec();
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    DriverParts parts;
    return startup::run(argc, argv, parts);
}

// In sanitizer builds: Qt's offscreen platform plugin leaks its screen at exit.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
