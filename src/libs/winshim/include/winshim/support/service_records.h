// The service table's entries, which every process under the state root shares (tests and
// the daemon simulator fill it through winshim/testing/services.h), and the record of one
// call of the service manager.
#pragma once

#include <string>

#include "winshim/services.h"

namespace winshim {

// One service and what a start does to it.
struct ServiceEntry {
    std::wstring name;
    DWORD state = SERVICE_STOPPED;
    DWORD processId = 0;
    // What StartServiceW does to this service when it is stopped: fail with
    // startError when it is not ERROR_SUCCESS, otherwise move to stateAfterStart.
    DWORD startError = ERROR_SUCCESS;
    DWORD stateAfterStart = SERVICE_RUNNING;
    DWORD processIdAfterStart = 0;
};

// One call of the service manager as this process made it: call name, service name (empty
// for the manager), access asked for, and the error it ended with (ERROR_SUCCESS on success).
struct ServiceCall {
    std::string call;
    std::wstring service;
    DWORD access = 0;
    DWORD error = ERROR_SUCCESS;
};

}  // namespace winshim
