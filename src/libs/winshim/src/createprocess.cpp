// CreateProcessW over posix_spawn: the command line split and the environment block read into
// argument and variable lists in this process, so that the new process, which posix_spawn runs
// on a stack of its own in this process's memory, does only the file and session steps asked
// for (system calls) before the program replaces it, and a program that could not run is
// reported here. A thread of this process collects each new process when it ends.
#include "winshim/createprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_handles.h"
#include "handle_table.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"

extern char** environ;

namespace {

constexpr DWORD kKnownFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The arguments of a command line, split as the C runtime splits it.
std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> arguments;
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) return arguments;
        std::wstring argument;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            std::size_t backslashes = 0;
            for (; i < n && line[i] == L'\\'; ++i) ++backslashes;
            if (i < n && line[i] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2) {
                    argument += L'"';
                } else if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    argument += L'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, L'\\');
                if (i < n && (quoted || !blank(line[i]))) argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

// The "NAME=value" strings of an environment block, each ended by a null, the block by an
// empty one.
template <typename Char>
std::vector<std::string> variablesOf(const Char* block) {
    std::vector<std::string> variables;
    while (*block) {
        const std::basic_string<Char> variable(block);
        block += variable.size() + 1;
        if constexpr (sizeof(Char) == 1) variables.push_back(variable);
        else variables.push_back(winshim::toUtf8(variable));
    }
    return variables;
}

// Texts handed to the new process as a list of pointers ending with null, made before it exists.
struct TextList {
    std::vector<std::string> texts;
    std::vector<char*> pointers;

    explicit TextList(std::vector<std::string> t) : texts(std::move(t)) {
        pointers.reserve(texts.size() + 1);
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
};

struct ProcessObject : winshim::detail::KernelObject {
    const char* kind() const override { return "process"; }
};

struct ThreadObject : winshim::detail::KernelObject {
    const char* kind() const override { return "thread"; }
};

DWORD spawnErrorOf(int error) {
    if (error == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
    return winshim::detail::fileErrorOf(error);
}

BOOL failed(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Waits for the process's end, so that it is collected whoever holds its handles.
void collectAtItsEnd(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: it stays until this process ends, as a zombie.
    }
}

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, SECURITY_ATTRIBUTES* /*lpProcessAttributes*/,
                    SECURITY_ATTRIBUTES* /*lpThreadAttributes*/, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpStartupInfo || lpStartupInfo->cb < sizeof(STARTUPINFOW) || !lpProcessInformation ||
        (dwCreationFlags & ~kKnownFlags))
        return failed(ERROR_INVALID_PARAMETER);
    if (lpCurrentDirectory) return failed(ERROR_NOT_SUPPORTED);
    if (auto code = winshim::detail::injectedFailure("CreateProcessW")) return failed(*code);

    std::vector<std::string> argumentTexts;
    for (const std::wstring& argument : splitCommandLine(lpCommandLine ? lpCommandLine : L""))
        argumentTexts.push_back(winshim::toUtf8(argument));
    std::string file;
    if (lpApplicationName && lpApplicationName[0] && lpApplicationName[1] == L':') {
        file = winshim::resolveToLinuxPath(lpApplicationName, false);
        if (file.empty()) return failed(ERROR_FILE_NOT_FOUND);
    } else if (lpApplicationName) {
        file = winshim::toUtf8(lpApplicationName);
    } else if (!argumentTexts.empty()) {
        file = argumentTexts.front();
    }
    if (file.empty()) return failed(ERROR_INVALID_PARAMETER);
    if (argumentTexts.empty()) argumentTexts.push_back(file);
    const TextList argv(std::move(argumentTexts));
    std::unique_ptr<TextList> envp;
    if (lpEnvironment)
        envp = std::make_unique<TextList>((dwCreationFlags & CREATE_UNICODE_ENVIRONMENT)
                                              ? variablesOf(static_cast<const wchar_t*>(lpEnvironment))
                                              : variablesOf(static_cast<const char*>(lpEnvironment)));
    const bool detached = dwCreationFlags & DETACHED_PROCESS;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!bInheritHandles) posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (detached) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (detached) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (dwCreationFlags & CREATE_NEW_PROCESS_GROUP) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    char* const* variables = envp ? envp->pointers.data() : environ;
    const int error = file.find('/') != std::string::npos
                          ? ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.pointers.data(), variables)
                          : ::posix_spawnp(&pid, file.c_str(), &actions, &attributes, argv.pointers.data(), variables);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return failed(spawnErrorOf(error));

    collectAtItsEnd(pid);
    lpProcessInformation->hProcess = winshim::detail::registerHandle(std::make_shared<ProcessObject>());
    lpProcessInformation->hThread = winshim::detail::registerHandle(std::make_shared<ThreadObject>());
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
