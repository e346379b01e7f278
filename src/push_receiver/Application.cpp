/*
 * Builds the run loop as the application's child and hands out the coordination it provides.
 */
#include "Application.h"

Application::Application(int& argc, char** argv)
    : QtSingleCoreApplication(argc, argv), runLoop(new rxqt::run_loop(this)) {}

Application::~Application() = default;

rx::coordination Application::observeOnMainThread() const { return runLoop->observe_on_run_loop(); }
