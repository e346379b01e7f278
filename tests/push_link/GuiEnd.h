// The GUI's end of the receiver's link, for tests: a TCP server on 127.0.0.1
// that accepts one connection and decodes its frames (pairs of QDataStream
// version 19 strings) with its own decoder, independent of Qt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct LinkFrame {
    std::string key;    // UTF-8
    std::string value;  // UTF-8
};

// Decodes one string at `pos`: a big-endian 32-bit byte count, then UTF-16BE
// code units. Returns nothing when the bytes end inside it; throws
// std::runtime_error for a count that is odd or the null marker.
std::optional<std::string> decodeStreamString(const std::string& bytes, std::size_t& pos);

class GuiEnd {
 public:
    GuiEnd();
    ~GuiEnd();

    std::uint16_t port() const { return port_; }
    // True once `count` complete frames have arrived.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout);
    // True once the receiver has closed its end of the link (as it does when it ends),
    // with every frame it sent before decoded.
    bool waitForEnd(std::chrono::milliseconds timeout);
    std::vector<LinkFrame> frames() const;
    bool everConnected() const;
    // Closes the connection, as the GUI does when it quits.
    void closeLink();

 private:
    void run();

    int listenFd_ = -1;
    int connFd_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    bool connected_ = false;
    bool ended_ = false;
    bool closeRequested_ = false;
    std::string bytes_;
    std::vector<LinkFrame> frames_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};
