// tkxd-sim: a simulator of the daemon tkxd for tests and the demo. It serves the daemon's
// gRPC service on 127.0.0.1, answers the service pipe with its port, registers itself as
// the running service "tkxd", records every request, and shows faults on command.
//
//   tkxd-sim [--grpc-port N] [--control-port N] [--info-file PATH] [--service-stopped]
//            [--start-delay-ms N] [--connect-ms N] [--disconnect-ms N] [--handshake-ms N]
//            [--firewall-programs FOLDER] [--timeline-file PATH]
//
// With --firewall-programs the kill-switch and DNS-leak calls run and end the real
// tkxkillswitch.exe and tkxdnsleak.exe of that folder (the staged application folder).
// With --timeline-file it writes its timeline there as it ends, its own end included
// ({"now_ms", "timeline"}, as GET /timeline answers). The control endpoint's calls are listed
// in ControlServer.h.
//
// It prints "tkxd-sim ready pid=<pid> grpc=<port> control=<port>" once it serves, and
// stops on SIGTERM or SIGINT. The pipe and the service table live under WINSHIM_ROOT.
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "ConnectionProxy.h"
#include "ControlServer.h"
#include "DaemonLife.h"
#include "DaemonService.h"
#include "DaemonState.h"
#include "FaultPlan.h"
#include "PipeResponder.h"
#include "RequestLog.h"
#include "SimService.h"
#include "Timeline.h"

namespace {

struct Options {
    int grpcPort = 0;
    int controlPort = 0;
    std::string infoFile;
    bool serviceStopped = false;
    int startDelayMs = 200;
    DaemonTimings timings;
    std::string firewallPrograms;
    std::string timelineFile;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "tkxd-sim: " << why << "\n"
              << "usage: tkxd-sim [--grpc-port N] [--control-port N] [--info-file PATH] [--service-stopped]\n"
                 "                [--start-delay-ms N] [--connect-ms N] [--disconnect-ms N] [--handshake-ms N]\n"
                 "                [--firewall-programs FOLDER] [--timeline-file PATH]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        auto number = [&]() {
            std::string v = value();
            try {
                std::size_t used = 0;
                int n = std::stoi(v, &used);
                if (used == v.size() && n >= 0) return n;
            } catch (const std::exception&) {
            }
            usage(a + " needs a number");
        };
        if (a == "--grpc-port") o.grpcPort = number();
        else if (a == "--control-port") o.controlPort = number();
        else if (a == "--info-file") o.infoFile = value();
        else if (a == "--service-stopped") o.serviceStopped = true;
        else if (a == "--start-delay-ms") o.startDelayMs = number();
        else if (a == "--connect-ms") o.timings.connectMs = number();
        else if (a == "--disconnect-ms") o.timings.disconnectMs = number();
        else if (a == "--handshake-ms") o.timings.handshakeMs = number();
        else if (a == "--firewall-programs") o.firewallPrograms = value();
        else if (a == "--timeline-file") o.timelineFile = value();
        else usage("unknown argument " + a);
    }
    return o;
}

std::string randomToken() {
    std::random_device rd;
    std::string token;
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token += hex[rd() % 16];
    return token;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread started below inherits it

    Timeline timeline;
    DaemonState state(options.timings, timeline, options.firewallPrograms);
    FaultPlan faults;
    RequestLog log;
    std::unique_ptr<ConnectionProxy> proxy;
    std::unique_ptr<DaemonLife> life;
    std::atomic<DaemonLife*> links{nullptr};  // for the calls' threads, once it is made
    SimService service(
        state, faults, log,
        [&links] {
            if (DaemonLife* l = links.load()) l->dropLinks();
        },
        [&links](const std::string& peer) {
            DaemonLife* l = links.load();
            return l && l->sentToAnEndedProcess(peer);
        });

    int backendPort = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &backendPort);
    // The daemon takes the keep-alive pings its clients send every 10 seconds, also while no
    // call is in flight; gRPC's own server policy would count them as abuse and close an idle
    // client's connection ("Too many pings"). Half the client's period leaves room for jitter.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 5000);
    builder.RegisterCallbackGenericService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || backendPort == 0) {
        std::cerr << "tkxd-sim: cannot start the gRPC server\n";
        return 1;
    }
    try {
        proxy = std::make_unique<ConnectionProxy>(options.grpcPort, backendPort);
    } catch (const std::exception& e) {
        std::cerr << "tkxd-sim: " << e.what() << "\n";
        return 1;
    }
    const int grpcPort = proxy->port();

    PipeResponder pipe(grpcPort, randomToken());
    DaemonService daemon(pipe, options.startDelayMs);
    life = std::make_unique<DaemonLife>(state, service, *proxy, daemon);
    links = life.get();
    std::unique_ptr<ControlServer> control;
    try {
        if (options.serviceStopped) daemon.halt();
        else daemon.run();
        control =
            std::make_unique<ControlServer>(options.controlPort, state, faults, log, pipe, daemon, *life, grpcPort);
    } catch (const std::exception& e) {
        std::cerr << "tkxd-sim: " << e.what() << "\n";
        return 1;
    }

    if (!options.infoFile.empty()) {
        nlohmann::json info{{"pid", ::getpid()}, {"grpc_port", grpcPort}, {"control_port", control->port()}};
        std::string tmp = options.infoFile + ".tmp";
        std::ofstream(tmp) << info.dump() << "\n";
        std::rename(tmp.c_str(), options.infoFile.c_str());
    }
    std::cout << "tkxd-sim ready pid=" << ::getpid() << " grpc=" << grpcPort << " control=" << control->port()
              << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);

    control->stop();
    daemon.shutdown();
    service.releaseHungCalls();
    service.endWork();
    life->dropLinks();
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    proxy->stop();
    // What the simulator played ends with it: its tunnels (their services and adapters, which
    // the emulated system would otherwise show running for a restarted daemon that holds none)
    // and the firewall programs.
    state.reset();
    if (!options.timelineFile.empty()) {
        const std::string tmp = options.timelineFile + ".tmp";
        std::ofstream(tmp) << state.timeline(0).dump() << "\n";
        std::rename(tmp.c_str(), options.timelineFile.c_str());
    }
    std::cout << "tkxd-sim stopped" << std::endl;
    return 0;
}
