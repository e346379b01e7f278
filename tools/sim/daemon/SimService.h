// The simulated daemon's gRPC side: one generic handler for every call of the service,
// so the exact request bytes are recorded and faults can shape any answer (a status, a
// late answer, none at all, a dropped connection, bytes that do not parse).
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "DaemonState.h"
#include "FaultPlan.h"
#include "RequestLog.h"

class SimService : public grpc::CallbackGenericService {
 public:
    SimService(DaemonState& state, FaultPlan& faults, RequestLog& log, std::function<void()> dropConnections);
    ~SimService() override;

    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

    // Ends every call that was told never to answer (before the server shuts down).
    void releaseHungCalls();

    class Call;

 private:
    friend class Call;
    void hold(Call* call);
    // True when the call was held (the caller then lets go of the hold).
    bool release(Call* call);

    DaemonState& state_;
    FaultPlan& faults_;
    RequestLog& log_;
    std::function<void()> dropConnections_;
    std::mutex mutex_;
    std::set<Call*> hung_;
};
