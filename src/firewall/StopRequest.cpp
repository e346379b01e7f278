#include "StopRequest.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "winshim/processes.h"

namespace {

BOOL onStopRequest(DWORD /*event*/) {
    // Runs on a thread of its own: hand the quit to the application's thread.
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

StopRequest::StopRequest() { SetConsoleCtrlHandler(onStopRequest, TRUE); }

StopRequest::~StopRequest() { SetConsoleCtrlHandler(onStopRequest, FALSE); }
