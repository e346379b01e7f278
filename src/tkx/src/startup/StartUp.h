// The start of the GUI program, as a library function so that `main` and end-to-end tests
// run the same sequence: prepare the process, open the log, make the settings and the
// application object, and then either hand over to an instance that already runs (before
// any service is built: no daemon handshake, no receiver) or build the services and run
// the interface until the program quits.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "winshim/types.h"

class ISettingsRepository;
class QtSingleApplication;

namespace startup {

// The named mutex that exists for as long as the program runs.
inline constexpr char kProgramMutexName[] = "34CFA676-F465-441A-94FE-63C10D019D7D";
// The text a second start sends to the running instance.
inline const QString kRiseUpMessage = QStringLiteral("RiseUp");

// Holds the program's named mutex (created without owner) for its own lifetime: `main`
// keeps one as a static, so it exists before `main` runs and until the process ends.
class ProgramMutex {
 public:
    ProgramMutex();
    ~ProgramMutex();
    ProgramMutex(const ProgramMutex&) = delete;
    ProgramMutex& operator=(const ProgramMutex&) = delete;

 private:
    HANDLE handle;
};

// What start-up needs of the program; its composition root supplies it.
class ProgramParts {
 public:
    virtual ~ProgramParts() = default;
    // The process's application object: a QtSingleApplication whose services are not
    // built yet, so that a second start can hand over cheaply.
    virtual std::unique_ptr<QtSingleApplication> createApplication(int& argc, char** argv,
                                                                   std::shared_ptr<ISettingsRepository> settings) = 0;
    // Builds the services of the instance that runs (the daemon handshake first).
    // Returns 0, or the exit code with which the program ends at once.
    virtual int buildServices(QtSingleApplication& app) = 0;
    // Brings the window forward.
    virtual void raise(QtSingleApplication& app) = 0;
    // From the QML engine to the end of the event loop; returns the exit code.
    virtual int runInterface(QtSingleApplication& app) = 0;
};

// The whole start and end of the program; returns its exit code.
int run(int& argc, char** argv, ProgramParts& parts);

// When another instance runs for this user: logs it, sends it "RiseUp" (waiting up to
// 5 s; the outcome is not examined) and returns true.
bool handOverToRunningInstance(QtSingleApplication& app);

// A message from a later start: logged; "RiseUp" brings the window forward.
void onInstanceMessage(const QString& text, const std::function<void()>& raise);

// Adds every "*.ttf" of the resource folder ":/fonts/Roboto" to the font database.
void loadBundledFonts();

// The pictures compiled into the program's library (window and tray icons).
void initResources();

}  // namespace startup
