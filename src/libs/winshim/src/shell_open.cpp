// The opener is found on the search path before anything is forked, and the child does only
// what is safe between fork and exec in a program with threads (no allocation, no locks):
// a new session, a second fork so that nobody waits for the opener, the null device on the
// three standard descriptors, exec.
#include "shell_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "winshim/lasterror.h"
#include "winshim/support/widetext.h"

extern char** environ;

namespace winshim::detail {

namespace {

bool isSchemeCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' ||
           c == L'.';
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    const std::string folders(path);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        const std::string folder = folders.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos) return {};
        begin = end + 1;
    }
}

}  // namespace

bool isLinkOpen(const ShellExecution& request) {
    const std::wstring verb = toLower(request.verb);
    if (!verb.empty() && verb != L"open") return false;
    const std::wstring& file = request.file;
    const std::size_t colon = file.find(L':');
    if (colon == std::wstring::npos || colon < 2) return false;
    const bool letter = (file[0] >= L'a' && file[0] <= L'z') || (file[0] >= L'A' && file[0] <= L'Z');
    if (!letter) return false;
    for (std::size_t i = 1; i < colon; ++i)
        if (!isSchemeCharacter(file[i])) return false;
    return true;
}

DWORD openLinkWithDesktop(const std::string& link) {
    const std::string opener = findOnPath("xdg-open");
    if (opener.empty()) return ERROR_NO_ASSOCIATION;
    std::vector<char*> arguments{const_cast<char*>(opener.c_str()), const_cast<char*>(link.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
        ::execve(opener.c_str(), arguments.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The middle process only forks: its failure means the opener never started.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace winshim::detail
