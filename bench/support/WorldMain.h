// The frame of a benchmark program whose benchmarks share one world (simulators, services,
// a controller): private user folders, the Qt application, quiet logs, the world made after
// the benchmark library took its flags and gone before it shuts down, the folders removed.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "rx/rx.h"
#include "testsupport/PrivateUserFolders.h"

namespace benchsupport {

// No log line and no Qt message of the program under measure reaches the terminal.
inline void silenceLogs() {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Runs the program's benchmarks with `current` pointing at the world while they run.
// `setUp` runs once the Qt application exists (logs, libraries), before the world is made.
template <class World, class SetUp>
int runWithWorld(int argc, char** argv, const std::string& folderPrefix, World*& current, SetUp setUp) {
    const std::string root = tkxtest::usePrivateUserFolders(folderPrefix);
    {
        QCoreApplication::setOrganizationName("TalvexVPN");
        QCoreApplication::setApplicationName("Talvex VPN");
        QCoreApplication app(argc, argv);
        setUp();
        benchmark::Initialize(&argc, argv);
        {
            World world;
            current = &world;
            benchmark::RunSpecifiedBenchmarks();
            current = nullptr;
        }
        // Work the world started on threads of their own ends before the application does.
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(10));
        benchmark::Shutdown();
    }
    // The private folders hold nothing worth keeping; only that folder is removed.
    if (root.rfind("/tmp/" + folderPrefix, 0) == 0 && ::chdir("/tmp") == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}

}  // namespace benchsupport
