// One report about a command line the daemon ran as a task.
#pragma once

#include <string>

struct TaskStatusPack {
    // Numbered as the protocol's task states: 2 finished, 3 failed.
    int state = 2;
    // The daemon's text about the task (the command's output).
    std::string message;
    // What the daemon said about a failed task.
    int error_code = 0;
    std::string error_message;
};
