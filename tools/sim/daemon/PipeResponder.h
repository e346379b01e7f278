// The daemon service's named pipe: for each client, one request byte in, the gRPC port
// (32-bit little-endian) and the token out. Told to, it answers with a chosen port, raw
// bytes (too few, too many), late, never, or closes without a word.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "winshim/testing/pipes.h"

struct PipeBehaviour {
    enum class Mode { Normal, Port, Raw, Hang, Close };
    Mode mode = Mode::Normal;
    int port = 0;       // Port: the number to send instead of the real one
    std::string raw;    // Raw: the bytes to send as they are
    int delayMs = 0;    // before the answer
    std::string token;  // sent after the port (Normal, Port)

    static PipeBehaviour fromJson(const nlohmann::json& j, const std::string& token);
};

class PipeResponder {
 public:
    PipeResponder(int grpcPort, std::string token);
    ~PipeResponder();

    void start();  // starts serving the pipe (no-op when it serves)
    void stop();   // removes the pipe
    bool serving() const;

    // From the control JSON (keys: mode, port, raw_hex, delay_ms, token); the token
    // defaults to the simulator's own.
    void configure(const nlohmann::json& j);
    void resetBehaviour();
    nlohmann::json toJson() const;

 private:
    void serve(winshim::testing::PipeConnection& connection);

    int grpcPort_;
    std::string token_;
    mutable std::mutex mutex_;
    PipeBehaviour behaviour_;
    std::unique_ptr<winshim::testing::PipeServer> server_;
    long requests_ = 0;
    int lastClientPid_ = 0;
};
