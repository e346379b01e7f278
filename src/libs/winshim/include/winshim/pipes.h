// Named pipes, client side: CreateFileW opens "\\.\pipe\<name>" (winshim/files.h), WriteFile
// and ReadFile exchange bytes, PeekNamedPipe looks ahead, WaitNamedPipeW waits for a pipe
// to exist, GetNamedPipeServerProcessId asks which process serves it. Emulated over local
// stream sockets kept in a folder of the state root that only the user can enter, so a
// pipe is reachable only by the user's own processes.
//
// Pipe names ignore case. Only OPEN_EXISTING opens a pipe; a pipe nobody serves fails with
// ERROR_FILE_NOT_FOUND, one that cannot take another client with ERROR_PIPE_BUSY. A write
// to a pipe whose server has gone fails with ERROR_NO_DATA. A read (byte mode) returns as
// soon as at least one byte is there, so one reply may take several reads; a pipe closed
// by its server fails with ERROR_BROKEN_PIPE.
#pragma once

#include "winshim/files.h"
#include "winshim/types.h"

using PULONG = ULONG*;

constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

// Never blocks: copies up to nBufferSize waiting bytes without taking them, and says how
// many are waiting; a pipe closed by its server with nothing left fails with ERROR_BROKEN_PIPE.
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// True when an instance of the pipe can take a client within the time-out; a pipe that
// does not exist fails at once with ERROR_FILE_NOT_FOUND, a wait that runs out with
// ERROR_SEM_TIMEOUT.
BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut);
// The process id of the process that serves the pipe this handle is connected to.
BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId);
