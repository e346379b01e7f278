/*
 * Answers clients of the daemon's pipe through a winshim PipeServer whose handler is serve. serve
 * waits for one byte, copies the current PipeBehaviour and then writes, waits or returns as its
 * mode says. configure and resetBehaviour replace that behaviour under mutex_, so a change applies
 * to requests read afterwards and not to one already being delayed.
 */
#include "PipeResponder.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "ServiceNames.h"
#include "winshim/support/hex.h"

namespace {

// Lowest byte first, whatever the host's byte order: 50051 is 0xC383, so the bytes are 83 C3 00
// 00.
std::string portBytes(std::int32_t port) {
    auto v = static_cast<std::uint32_t>(port);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string fromHex(const std::string& hex) {
    const auto bytes = winshim::fromHex(hex);
    if (!bytes) throw std::invalid_argument("raw_hex needs an even number of hex digits");
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

PipeBehaviour PipeBehaviour::fromJson(const nlohmann::json& j, const std::string& token) {
    PipeBehaviour b;
    std::string mode = j.value("mode", std::string("normal"));
    if (mode == "normal") b.mode = Mode::Normal;
    else if (mode == "port") b.mode = Mode::Port;
    else if (mode == "raw") b.mode = Mode::Raw;
    else if (mode == "hang") b.mode = Mode::Hang;
    else if (mode == "close") b.mode = Mode::Close;
    else throw std::invalid_argument("unknown pipe mode: " + mode);
    b.port = j.value("port", 0);
    // Decoded whenever the key is present, whatever the mode, so bad hex is refused even where the
    // bytes would not be sent.
    if (j.contains("raw_hex")) b.raw = fromHex(j.at("raw_hex").get<std::string>());
    b.delayMs = j.value("delay_ms", 0);
    b.token = j.value("token", token);
    return b;
}

PipeResponder::PipeResponder(int grpcPort, std::string token) : grpcPort_(grpcPort), token_(std::move(token)) {
    behaviour_.token = token_;
}

// The server's handler captures this, so the server has to stop before the members it uses are
// destroyed.
PipeResponder::~PipeResponder() { stop(); }

void PipeResponder::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_) return;
    server_ = std::make_unique<winshim::testing::PipeServer>(kDaemonPipeName,
                                                             [this](winshim::testing::PipeConnection& c) { serve(c); });
}

void PipeResponder::stop() {
    std::unique_ptr<winshim::testing::PipeServer> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // serve locks mutex_ itself, so the server is taken out under the lock but stopped outside
        // it. A stop that waited for a running handler with the lock held would deadlock.
        server.swap(server_);
    }
    if (server) server->stop();
}

bool PipeResponder::serving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ != nullptr;
}

void PipeResponder::configure(const nlohmann::json& j) {
    // Parsed before anything changes: a bad description throws here and leaves the current
    // behaviour as it was.
    PipeBehaviour b = PipeBehaviour::fromJson(j, token_);
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = std::move(b);
}

void PipeResponder::resetBehaviour() {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = PipeBehaviour{};
    // A fresh PipeBehaviour does not know the simulator's token, so it is set again, as in the
    // constructor.
    behaviour_.token = token_;
}

nlohmann::json PipeResponder::toJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexed by the enum's value, so the order must match PipeBehaviour::Mode.
    const char* modes[] = {"normal", "port", "raw", "hang", "close"};
    return {{"serving", server_ != nullptr},
            {"connections", server_ ? server_->connections() : 0},
            {"requests", requests_},
            {"last_client_pid", lastClientPid_},
            {"mode", modes[static_cast<int>(behaviour_.mode)]}};
}

void PipeResponder::serve(winshim::testing::PipeConnection& connection) {
    // A client that opens the pipe and leaves (a wait for the pipe) sends nothing.
    auto request = connection.read(1, std::chrono::seconds(10));
    if (!request) return;
    PipeBehaviour b;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted only once a byte has arrived; a client that leaves without sending one does not
        // show in requests.
        ++requests_;
        lastClientPid_ = connection.clientPid();
        // The copy lets the delay and the write run without the lock, so a slow answer does not
        // hold up configure or other clients.
        b = behaviour_;
    }
    if (b.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(b.delayMs));
    switch (b.mode) {
        case PipeBehaviour::Mode::Normal:
            connection.write(portBytes(grpcPort_) + b.token);
            break;
        case PipeBehaviour::Mode::Port:
            connection.write(portBytes(b.port) + b.token);
            break;
        case PipeBehaviour::Mode::Raw:
            connection.write(b.raw);
            break;
        case PipeBehaviour::Mode::Hang:
            connection.waitForClose(std::chrono::hours(24));
            return;
        case PipeBehaviour::Mode::Close:
            return;
    }
    // Keep our end open until the client has read and closed its own.
    connection.waitForClose(std::chrono::seconds(10));
}
