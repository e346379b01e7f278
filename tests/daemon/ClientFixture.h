// A daemon simulator and a client connected to it through the service handshake, as the
// program connects at start-up.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

#include "LogCapture.h"
#include "SimDaemon.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "daemon/Tkxd.h"

class ClientFixture : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "daemon_client_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        sim.start({"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"});
        channel = makeDaemonChannel(ServiceExecuter::getCreds().as_blocking().first());
        client = std::make_shared<Tkxd>(channel, std::chrono::seconds(5));
    }

    // The error text an observable ends with, or "(no error)".
    template <class T>
    static std::string errorOf(const rx::observable<T>& o) {
        try {
            o.as_blocking().first();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // The last request of a call as the simulator received it.
    nlohmann::json last(const std::string& method) {
        auto all = sim.requests(method);
        if (all.empty()) throw std::runtime_error("no " + method + " request");
        return all.back();
    }

    SimDaemon sim;
    LogCapture log;
    std::shared_ptr<grpc::Channel> channel;
    std::shared_ptr<Tkxd> client;
};
