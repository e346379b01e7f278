// The application object of the test program, built once in-process as the program builds it
// (ApplicationTestMain.cpp), against the real peers on loopback: the daemon simulator, the
// web-API simulator with its resolvers, and the push services' simulator that the real
// receiver `tkxfb` of the staged application folder talks to.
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
