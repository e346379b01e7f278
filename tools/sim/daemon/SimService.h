// The simulated daemon's gRPC side: one generic handler for every call of the service,
// so the exact request bytes are recorded and faults can shape any answer (a status, a
// late answer, slow work, none at all, a dropped connection, bytes that do not parse). Each
// call's answer, or its end without one, joins its record in the request log.
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "DaemonState.h"
#include "FaultPlan.h"
#include "RequestLog.h"

class SimService : public grpc::CallbackGenericService {
 public:
    // `sentToAnEndedProcess` tells whether a call from a gRPC peer came over a link a restart
    // ended (such a call is never carried out).
    SimService(DaemonState& state, FaultPlan& faults, RequestLog& log, std::function<void()> dropConnections,
               std::function<bool(const std::string& peer)> sentToAnEndedProcess);
    ~SimService() override;

    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

    // A restart of the daemon's process: `down` runs while no call is being carried out, and
    // every call received before it is abandoned (its work not done, no answer), as the process
    // that received it has ended.
    void restart(const std::function<void()>& down);
    // Ends every call that was told never to answer (before the server shuts down).
    void releaseHungCalls();
    // At exit: the calls waiting out a delay or slow work end unanswered; returns once the
    // threads that waited have let go of them.
    void endWork();

    class Call;

 private:
    friend class Call;
    void hold(Call* call);
    // True when the call was held (the caller then lets go of the hold).
    bool release(Call* call);
    std::uint64_t generation();
    // Runs `work` on a thread of its own, counted until it returns; false (nothing run) at exit.
    bool startWorker(std::function<void()> work);
    // Waits `ms`; false when the daemon restarted (after `generation`) or ends meanwhile.
    bool pause(int ms, std::uint64_t generation);

    DaemonState& state_;
    FaultPlan& faults_;
    RequestLog& log_;
    std::function<void()> dropConnections_;
    std::function<bool(const std::string&)> sentToAnEndedProcess_;
    std::mutex mutex_;
    std::set<Call*> hung_;

    // Calls are carried out under a shared hold, a restart under the whole of it.
    std::shared_mutex life_;
    std::mutex workMutex_;
    std::condition_variable workWake_;
    std::uint64_t generation_ = 0;  // restarts so far
    bool ending_ = false;
    int workers_ = 0;
};
