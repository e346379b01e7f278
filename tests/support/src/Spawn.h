// Starting a child: pipes for its standard streams, its own process group, default
// signal handling, and an end together with the test program, however that ends (also
// by SIGKILL at a ctest time-out). Shared by runProcess and ChildProcess.
#pragma once

#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

namespace tkxtest::detail {

struct Spawned {
    pid_t pid = -1;
    int inFd = -1;   // write end of the child's stdin, or -1 when stdin is /dev/null
    int outFd = -1;  // read ends of its stdout and stderr
    int errFd = -1;
};

// Throws std::runtime_error with the reason when the program cannot be started.
// A `program` without a slash is looked up in PATH.
Spawned spawn(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& extraEnv, bool withStdin);

// A test harness writes to sockets and pipes whose reader may be gone; that must
// give an error, not end the test program.
void ignoreSigpipe();

}  // namespace tkxtest::detail
