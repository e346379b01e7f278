/*
 * Chooses the folder that holds the shared state and creates it on demand. The environment is read
 * on each call, and a variable set to an empty string counts as unset.
 */
#include "winshim/support/stateroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace winshim {

namespace {

void makeDirs(const std::string& path) {
    std::string partial;
    // For "/a/b" this makes "/a", then "/a/b", where find returns npos and substr takes the whole
    // path. Results of mkdir are ignored because existing parents fail too; stateRoot checks the
    // outcome.
    for (size_t pos = 0; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty()) ::mkdir(partial.c_str(), 0700);
    }
}

}  // namespace

std::string stateRootPath() {
    if (const char* env = std::getenv("WINSHIM_ROOT"); env && *env) return env;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/winshim";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/winshim";
    return "/tmp/winshim-" + std::to_string(::getuid());
}

// Returns a folder that exists or throws std::runtime_error.
std::string stateRoot() {
    const std::string root = stateRootPath();
    struct stat st {};
    // Made once; every registry and service call asks for it.
    if (::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return root;
    makeDirs(root);
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("winshim: cannot create the state folder " + root);
    return root;
}

}  // namespace winshim
