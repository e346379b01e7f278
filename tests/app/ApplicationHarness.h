// The application object of a test or benchmark program, built once in-process as the program
// builds it, against the real peers on loopback: the daemon simulator, the web-API simulator
// with its resolvers, and the push services' simulator that the real receiver `tkxfb` of the
// staged application folder talks to. The program runs as a user of its own (private folders,
// runtime folder, no desktop session bus), with the program's log.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

#include <string>

#include "PushSimulator.h"
#include "SimDaemon.h"
#include "TKXApplication.h"
#include "WebSimProcess.h"

namespace apptest {

// Makes the user, the simulators, the log, the application object with its services and its
// main page. False (with the log on standard error) when the services could not be built.
bool startApplication(int& argc, char** argv, const std::string& folderPrefix);
// Ends everything started, then removes the private folder.
void stopApplication();

// For a test that runs the whole program in-process instead: the user, the simulators and the
// setup that points the program at them; endRun() ends them and removes the private folder
// once the program has returned.
void prepareRun(const std::string& folderPrefix, TKXApplicationSetup& setup);
void endRun();

TKXApplication& application();
QQmlApplicationEngine& engine();
// The main page's window (null when it did not load).
QQuickWindow* mainWindow();

SimDaemon& daemon();
repotest::WebSimProcess& webSim();
pushsim::PushSimulator& pushSim();

// The private root of this test program (data, cache, config and runtime folders).
std::string root();
// The program's log file as text.
std::string logText();

}  // namespace apptest
