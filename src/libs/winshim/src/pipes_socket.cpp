/*
 * Maps pipe names to Unix socket files and builds the addresses used to bind or connect to them. A
 * full name is stripped by pipeNameOf, then pipeSocketFile lowers and escapes it and places it in
 * a private folder that is created and checked on each call. withSocketAddress finally hands the
 * path to a callback as a socket address, and callers rely on errno surviving that step.
 */
#include "pipes_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "winshim/support/hex.h"
#include "winshim/support/stateroot.h"
#include "winshim/support/widetext.h"

namespace winshim::detail {

namespace {

const std::wstring kPrefix = L"\\\\.\\pipe\\";

// A folder only the user may enter, or an error when another user owns it.
std::string privateFolder() {
    std::string folder = winshim::stateRoot() + "/pipes";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("winshim: cannot create the pipe folder " + folder);
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw std::runtime_error("winshim: the pipe folder is not the user's own: " + folder);
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return folder;
}

}  // namespace

std::wstring pipeNameOf(const std::wstring& name) {
    // A name that is just the prefix counts as no pipe name too.
    if (name.size() <= kPrefix.size()) return {};
    if (!winshim::equalsIgnoringCase(name.substr(0, kPrefix.size()), kPrefix)) return {};
    return name.substr(kPrefix.size());
}

std::string pipeSocketFile(const std::wstring& bareName) {
    // Names ignore case; every byte outside a safe set is escaped, so a name can never
    // leave the folder or clash with another name.
    const std::string file = winshim::percentEscaped(winshim::toUtf8(winshim::toLower(bareName)), "_");
    return privateFolder() + "/" + file;
}

int withSocketAddress(const std::string& path, const std::function<int(const sockaddr_un&)>& use) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero.
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return use(addr);
    }
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int dir = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    // Reaches the folder through its open descriptor: "/very/long/pipes/demo" with descriptor 7
    // becomes "/proc/self/fd/7/demo". The descriptor must stay open until `use` returns.
    std::string viaFd = "/proc/self/fd/" + std::to_string(dir) + path.substr(slash);
    int result = -1;
    if (viaFd.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, viaFd.c_str(), viaFd.size() + 1);
        result = use(addr);
    } else {
        errno = ENAMETOOLONG;
    }
    // close may change errno, which callers read to learn why bind or connect failed.
    int saved = errno;
    ::close(dir);
    errno = saved;
    return result;
}

}  // namespace winshim::detail
