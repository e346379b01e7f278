/*
 * Plays the server side of a link on a background thread and keeps what the client sends for the
 * test to inspect. The constructor opens the listener and starts run(), which accepts one client,
 * gathers its bytes and cuts them into key and value frames with decodeStreamString(). Frames and
 * state flags are shared with the test's thread under mutex_, and changed_ wakes the waiting
 * methods after new data or the client's end.
 */
#include "GuiEnd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "LoopbackListener.h"

#include <stdexcept>

// Moves pos only after a complete string, so a caller can retry from the same place once more
// bytes have arrived. The bytes 00 00 00 02 00 41 give "A" and advance pos by 6.
std::optional<std::string> decodeStreamString(const std::string& b, std::size_t& pos) {
    if (b.size() < pos + 4) return std::nullopt;
    const auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
    const std::uint32_t count = (u8(pos) << 24) | (u8(pos + 1) << 16) | (u8(pos + 2) << 8) | u8(pos + 3);
    // This check must precede the next one: the marker is itself an odd number and would get the
    // wrong message.
    if (count == 0xFFFFFFFFu) throw std::runtime_error("null string on the link");
    if (count % 2) throw std::runtime_error("odd byte count on the link");
    if (b.size() < pos + 4 + count) return std::nullopt;
    std::string out;
    std::size_t i = pos + 4;
    const std::size_t end = i + count;
    while (i < end) {
        std::uint32_t cp = (u8(i) << 8) | u8(i + 1);
        i += 2;
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, which takes four bytes in UTF-8.
        if (cp >= 0xD800 && cp < 0xDC00 && i < end) {
            const std::uint32_t lo = (u8(i) << 8) | u8(i + 1);
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    pos = end;
    return out;
}

GuiEnd::GuiEnd() {
    const simnet::Listener listener = simnet::listenOnLoopback(0, "GUI end", 4);
    listenFd_ = listener.fd;
    port_ = listener.port;
    // Started last, because run() uses listenFd_ at once.
    thread_ = std::thread([this] { run(); });
}

GuiEnd::~GuiEnd() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // The thread polls listenFd_, so it must have ended before the descriptor is closed.
    thread_.join();
    ::close(listenFd_);
}

void GuiEnd::run() {
    auto stop = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    };
    // One connection per launch, as the GUI accepts.
    while (!stop()) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stopping_ even when no client comes.
        if (::poll(&p, 1, 20) <= 0) continue;
        connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connFd_ >= 0) break;
    }
    if (connFd_ < 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
    }
    while (!stop()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closeRequested_) break;
        }
        pollfd p{connFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(connFd_, buf, sizeof buf);
        // Earlier bytes were decoded by this same thread, so the frames are complete when ended_
        // becomes true.
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            changed_.notify_all();
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.append(buf, static_cast<std::size_t>(n));
        // One read may bring several frames or part of one. Bytes are erased only once both
        // strings are complete, so a key without its value stays for the next read.
        for (;;) {
            std::size_t pos = 0;
            const auto key = decodeStreamString(bytes_, pos);
            if (!key) break;
            const auto value = decodeStreamString(bytes_, pos);
            if (!value) break;
            frames_.push_back({*key, *value});
            bytes_.erase(0, pos);
        }
        changed_.notify_all();
    }
    ::close(connFd_);
}

// Counts frames since the start, as none are removed; false means the timeout passed.
bool GuiEnd::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool GuiEnd::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

std::vector<LinkFrame> GuiEnd::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool GuiEnd::everConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

// Only sets a flag; run() closes the socket itself when it next checks, after a poll of up to 20
// ms.
void GuiEnd::closeLink() {
    std::lock_guard<std::mutex> lock(mutex_);
    closeRequested_ = true;
}
