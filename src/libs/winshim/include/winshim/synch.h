// Event objects and waiting for them: CreateEventW, SetEvent, ResetEvent and
// WaitForSingleObject. An event is signalled or not; a manual-reset one stays signalled until
// ResetEvent, an auto-reset one is reset by the wait it ends. Here events are unnamed and only
// events can be waited for (another handle fails the wait with ERROR_INVALID_HANDLE); the Qt
// event loop waits for one through QWinEventNotifier (winshim/eventnotifier.h).
#pragma once

#include "winshim/handles.h"
#include "winshim/types.h"

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;

// A new event; null with the last error set when none can be made. A name is not supported
// (ERROR_NOT_SUPPORTED); the attributes are ignored.
HANDLE CreateEventW(const void* lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// WAIT_OBJECT_0 once the event is signalled (resetting an auto-reset one), WAIT_TIMEOUT after
// `dwMilliseconds` (INFINITE: never), WAIT_FAILED with the last error set for a handle that is
// no event.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
