// Starting a program or opening a link through the shell, elevated when asked ("runas"), and
// the folder of the system's own programs. Here the shell is a launcher that records every
// request and that tests can replace; the default one hands a link ("open", "https://...") to
// the desktop's opener with its output discarded, plays the system's "sc.exe start <service>"
// against the service table, and runs nothing else.
#pragma once

#include "winshim/types.h"

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

constexpr DWORD SEE_MASK_DEFAULT = 0x00000000;
constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x00000040;

constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    void* hwnd;  // a window handle
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    void* hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    void* hkeyClass;  // a registry key handle
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// Returns as soon as the program has been launched or refused; a declined elevation
// prompt fails with ERROR_CANCELLED.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

// The system folder ("C:\Windows\system32"): the length written without the terminator,
// or the size needed with it when the buffer is too small.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
