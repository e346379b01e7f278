// Reaches the daemon's Windows service: asks for it to be started elevated when it does
// not run, and learns the port of its gRPC service through its named pipe.
#pragma once

#include <QObject>

#include <chrono>
#include <string>

#include "daemon/CredsPair.h"
#include "rx/rx.h"

class ServiceExecuter : public QObject {
 public:
    // The daemon's service and the pipe it serves.
    static const std::wstring kServiceName;
    static const std::wstring kPipeName;
    // How long a requested start may take until the service runs and serves its pipe,
    // and how long the pipe may take to answer.
    static constexpr std::chrono::milliseconds kDefaultStartWait{30000};
    static constexpr std::chrono::milliseconds kDefaultPipeReadTimeout{5000};

    ~ServiceExecuter() override;

    // Makes a new process-wide instance (Winsock start-up, then installHelper) that waits at
    // most `startWait` for a start it requested, and deletes the one it replaces.
    static void init(std::chrono::milliseconds startWait = kDefaultStartWait);
    // Calls installHelper on the process-wide instance.
    static void ensureDaemon();
    // Cold: each subscription makes one pipe exchange, whose reply may take at most
    // `pipeReadTimeout`, and emits one record, or fails with a std::runtime_error.
    static rx::observable<service::CredsPair> getCreds(
        std::chrono::milliseconds pipeReadTimeout = kDefaultPipeReadTimeout);

    // Starts the service elevated unless it runs or its start is already under way, then
    // waits (bounded) for it to run and to serve its pipe. Outcomes are only logged.
    void installHelper();

 private:
    explicit ServiceExecuter(std::chrono::milliseconds startWait);

    std::chrono::milliseconds startWait;
};
