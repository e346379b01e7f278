/*
 * Supplies what a test needs to run the built program as a process of its own: its path, the
 * environment that points it at the simulators, a signed-in session, and views of its log and its
 * receivers. The log and receiver lookups use QStandardPaths, so the test must have the same user
 * folders and application names as the program.
 */
#include "ProgramUnderTest.h"

#include <QFile>
#include <QStandardPaths>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "PushSimulator.h"
#include "WebSimProcess.h"
#include "repository/WebLoginRepository.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"
#include "web/WebExecuter.h"

namespace programtest {

std::string program() { return tkxtest::appDir() + "/TalvexVPN"; }

std::string programLog() {
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/logs/Talvex VPN.log");
    // A log that cannot be opened reads as empty, so logHas then answers false.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool logHas(const std::string& text) { return programLog().find(text) != std::string::npos; }

int runningReceivers() {
    // The settings file's full path lies in this test's data folder, which tells its receivers
    // from those of other users or tests.
    const std::string marker =
        (QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/tkxfb.ini").toStdString();
    int count = 0;
    DIR* proc = ::opendir("/proc");
    // Without /proc the loop is not entered and the count is 0.
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
        // Arguments in cmdline are separated by NUL bytes, which a std::string holds, so the
        // search reaches all of them. Entries that are not processes have no such file and read as
        // empty.
        std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (line.find("tkxfb") != std::string::npos && line.find(marker) != std::string::npos) ++count;
    }
    if (proc) ::closedir(proc);
    return count;
}

Environment displayEnvironment() {
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    if (display && *display) return {{"QT_QPA_PLATFORM", "xcb"}};
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_QUICK_BACKEND", "software"}};
}

void pointAtSimulators(Environment& environment, const repotest::WebSimProcess& web, pushsim::PushSimulator& push) {
    const std::string ca = tkxtest::TestCa::instance().caBundlePath();
    environment["TKX_SIM_DOH_PORT"] = std::to_string(web.dohPort);
    environment["TKX_SIM_DOT_PORT"] = std::to_string(web.dotPort);
    environment["TKX_SIM_DNS_PORT"] = std::to_string(web.dnsPort);
    environment["TKX_SIM_CA_BUNDLE"] = ca;
    environment["TKXFB_PUSH_HTTPS_PORT"] = std::to_string(push.httpsPort());
    environment["TKXFB_PUSH_MCS_PORT"] = std::to_string(push.mcs().port());
    environment["TKXFB_PUSH_CA_BUNDLE"] = ca;
    environment["WINSHIM_TRUSTED_ROOTS"] = ca;
}

std::shared_ptr<ProdSettingsRepository> signedInSession(const repotest::WebSimProcess& web,
                                                        rx::coordination mainThread) {
    auto settings = std::make_shared<ProdSettingsRepository>();
    settings->setLanguage("en_US");
    auto executer = std::make_shared<WebExecuter>(web.services(settings, mainThread));
    WebLoginRepository login(executer, settings);
    // Shared with the callbacks, so one that fires after the wait has timed out still writes to a
    // live flag.
    auto done = std::make_shared<std::atomic<bool>>(false);  // set on the request's worker
    auto subscription =
        login.login(web.demoEmail, web.demoPassword, "")
            .subscribe([done](const LoginInfo&) { *done = true; }, [done](rx::error_ptr) { *done = true; });
    // Failure sets the flag too, which ends the wait early; the stored token then tells success
    // from failure. A timeout or an empty token gives null.
    if (!tkxtest::spinUntil([&] { return done->load(); }, std::chrono::seconds(30)) || settings->token().empty())
        return nullptr;
    return settings;
}

}  // namespace programtest
