// The daemon service's reply on its named pipe, over a real pipe served by this process
// (registered as the service's process): any bytes give credentials with a usable port or
// a clear error.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "daemon/ServiceExecuter.h"
#include "winshim/testing.h"

namespace {

std::mutex replyMutex;
std::string reply;

// Serves the pipe for the whole run; stopped when the process ends.
std::unique_ptr<winshim::testing::PipeServer> server;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    tkxfuzz::quietQtLog();
    winshim::testing::addService(ServiceExecuter::kServiceName, SERVICE_RUNNING, static_cast<DWORD>(::getpid()));
    using winshim::testing::PipeConnection;
    server = std::make_unique<winshim::testing::PipeServer>(ServiceExecuter::kPipeName, [](PipeConnection& c) {
        if (!c.read(1, std::chrono::seconds(2))) return;
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(replyMutex);
            bytes = reply;
        }
        if (!bytes.empty()) c.write(bytes);
        c.close();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        reply.assign(tkxfuzz::text(data, size));
    }
    try {
        const service::CredsPair creds = ServiceExecuter::getCreds(std::chrono::seconds(2)).as_blocking().first();
        FUZZ_CHECK(creds.port == -1 || (creds.port >= 1 && creds.port <= 65535));
        FUZZ_CHECK(creds.token.size() <= 2048 && creds.token.find('\0') == std::string::npos);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const std::string port("\x39\x30\x00\x00", 4);  // 12345
    return {{"port-and-token", port + std::string(32, 'a')},
            {"port-only", port},
            {"no-port", std::string("\xff\xff\xff\xff", 4) + "tok"},
            {"short", std::string("\x01\x00", 2)},
            {"token-fills-area", port + std::string(2100, 'b')}};
}
