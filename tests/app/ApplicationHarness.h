// The application object of a test or benchmark program, built once in-process as the program
// builds it, against the real peers on loopback: the daemon simulator, the web-API simulator
// with its resolvers, and the push services' simulator that the real receiver `tkxfb` of the
// staged application folder talks to. The program runs as a user of its own (private folders,
// runtime folder, no desktop session bus), with the program's log.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "PushSimulator.h"
#include "SimDaemon.h"
#include "WebSimProcess.h"
#include "app/TKXApplication.h"

namespace apptest {

// Makes the user, the simulators, the log, the application object with its services and its
// main page. False (with the log on standard error) when the services could not be built.
// From then on a warning of our QML fails the test during which it came.
bool startApplication(int& argc, char** argv, const std::string& folderPrefix);
// The program's end and its next start, in-process: quitApplication runs the quit as the tray's
// "Close" asks it (the disconnect, then the end of the event loop) and returns the event loop's
// code (99 when it did not end within `bound`); endApplication deletes the main page and the
// application object, as the program's end does, and leaves the simulators running;
// restartApplication ends it and makes the application object and its main page again from the
// stored settings, as the next start of the program does (false, with the log on standard error,
// when the services could not be built).
int quitApplication(std::chrono::milliseconds bound);
// Called on the GUI thread each time a start's data from the service have been applied or their
// request failed (the set-up's startRefreshEnded of the application objects startApplication and
// restartApplication make); empty: nothing is called.
void onStartRefreshEnded(std::function<void()> hook);
void endApplication();
bool restartApplication();
// Ends everything started, then removes the private folder. False (with them printed) when our
// QML warned after the last test, while the pages were taken down.
bool stopApplication();

// For a test that runs the whole program in-process instead: the user, the simulators and the
// setup that points the program at them; endRun() ends them and removes the private folder
// once the program has returned.
// `daemonArgs`: how the daemon simulator starts (empty: with no delays).
void prepareRun(const std::string& folderPrefix, TKXApplicationSetup& setup,
                const std::vector<std::string>& daemonArgs = {});
void endRun();

// The whole program's run, prepared as above: once its main window is shown, `body` runs on
// its event loop, with application() and mainWindow() the program's, and its result ends the
// program with that code. Returns the program's exit code, after endRun(); not 0 either when our
// QML warned after the last test. A warning of our QML fails the test during which it came.
// `afterProgram`, when given, runs once the program has returned, with the simulators still up
// (what the program left behind at its end), and may give the exit code instead (not 0: a failure).
int runProgram(int& argc, char** argv, const std::string& folderPrefix, const std::vector<std::string>& daemonArgs,
               const std::function<int()>& body, const std::function<int(int)>& afterProgram = {});

TKXApplication& application();
QQmlApplicationEngine& engine();
// The main page's window (null when it did not load).
QQuickWindow* mainWindow();

SimDaemon& daemon();
repotest::WebSimProcess& webSim();
pushsim::PushSimulator& pushSim();

// The private root of this test program (data, cache, config and runtime folders).
std::string root();
// Puts `lists` in place of the web-API simulator's resolvers for the application's discoveries
// from then on; empty: the simulator's again.
void useResolverLists(ResolverListProvider lists);
// The program's log file as text.
std::string logText();
// How many times `text` stands in the program's log file.
int logCount(const std::string& text);
// Signs the application's settings in to the web simulator's demo account as a sign-in on the
// page leaves them (the token and the login), without the sign-in's completion; true at once when
// a session is stored, false when the service did not answer.
bool storeDemoSession();

}  // namespace apptest
