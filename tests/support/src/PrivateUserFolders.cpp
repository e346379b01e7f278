/*
 * Makes a fresh folder under /tmp, points the user-folder environment variables and the working
 * directory into it, and returns its path; the process aborts when mkdtemp or chdir fails.
 */
#include "testsupport/PrivateUserFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tkxtest {

std::string usePrivateUserFolders(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    const std::string root = buf.data();
    for (const char* sub : {"data", "cache", "config", "tmp", "winshim", "home"})
        std::filesystem::create_directories(root + "/" + sub);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    ::setenv("WINSHIM_ROOT", (root + "/winshim").c_str(), 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    if (::chdir(root.c_str()) != 0) std::abort();
    return root;
}

}  // namespace tkxtest
