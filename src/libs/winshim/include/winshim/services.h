// Service control manager: open the manager and a service, query and start a service, and be
// told when a service's state changes. Services live in one table shared by every process of the session (tests, the
// daemon simulator, the programs), so a service started or stopped by one is seen by all.
#pragma once

#include "winshim/types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

// Access rights of the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
// Access rights of a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Current states of a service.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

constexpr DWORD ERROR_INVALID_LEVEL = 124;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

// Only the local machine (null or empty name) and its active database (null) exist.
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// Service names compare without regard to case; a missing one fails with 1060.
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded);
// Moves a stopped service to the state its table entry gives for a start (running by
// default); a service that is not stopped fails with ERROR_SERVICE_ALREADY_RUNNING.
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// Change notifications of a service's state. The callback runs on a thread of the service
// manager's, once for each change of the service's state after the subscription (a service
// removed from the table counts as a change), with the SERVICE_NOTIFY_ flag of its new state.
constexpr DWORD SERVICE_NOTIFY_STOPPED = 0x1;
constexpr DWORD SERVICE_NOTIFY_START_PENDING = 0x2;
constexpr DWORD SERVICE_NOTIFY_STOP_PENDING = 0x4;
constexpr DWORD SERVICE_NOTIFY_RUNNING = 0x8;
constexpr DWORD SERVICE_NOTIFY_CONTINUE_PENDING = 0x10;
constexpr DWORD SERVICE_NOTIFY_PAUSE_PENDING = 0x20;
constexpr DWORD SERVICE_NOTIFY_PAUSED = 0x40;
constexpr DWORD SERVICE_NOTIFY_DELETED = 0x100;

enum SC_EVENT_TYPE { SC_EVENT_DATABASE_CHANGE = 0, SC_EVENT_PROPERTY_CHANGE = 1, SC_EVENT_STATUS_CHANGE = 2 };
using PSC_NOTIFICATION_CALLBACK = void (*)(DWORD dwNotify, LPVOID pCallbackContext);
struct _SC_NOTIFICATION_REGISTRATION;
using PSC_NOTIFICATION_REGISTRATION = _SC_NOTIFICATION_REGISTRATION*;

// Only SC_EVENT_STATUS_CHANGE of a service handle with SERVICE_QUERY_STATUS access is known here.
// Returns ERROR_SUCCESS or the error.
DWORD SubscribeServiceChangeNotifications(SC_HANDLE hService, SC_EVENT_TYPE eEventType,
                                          PSC_NOTIFICATION_CALLBACK pCallback, LPVOID pCallbackContext,
                                          PSC_NOTIFICATION_REGISTRATION* pSubscription);
// Ends the subscription; a callback of it under way is waited for, unless it is the caller.
void UnsubscribeServiceChangeNotifications(PSC_NOTIFICATION_REGISTRATION pSubscription);
