// A test program in miniature for the support test of children's ends: it starts
// `/bin/sh` through the harness (a ChildProcess from a thread that then ends, or a
// runProcess that stays blocked), says "ready" once the child has written its pid to
// the given file, and waits to be killed.
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s child|run PIDFILE\n", argv[0]);
        return 2;
    }
    const std::string how = argv[1];
    const std::string pidFile = argv[2];
    // Written whole under another name, then renamed: the test never reads half a pid.
    const std::vector<std::string> args{"-c", "echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 1000",
                                        pidFile};
    tkxtest::ChildProcess child;
    if (how == "child") {
        std::thread([&] { child.start("/bin/sh", args); }).join();
    } else {
        std::thread([&] { tkxtest::runProcess("/bin/sh", args, std::chrono::hours(1)); }).detach();
    }
    if (!tkxtest::spinUntil([&] { return std::filesystem::exists(pidFile); }, std::chrono::seconds(30))) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
