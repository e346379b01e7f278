// The simulators' stretch of network: every byte crosses it unchanged and in order, both
// ways, with the ends' closing passed on; a dropped or refused connection reaches the client.
// How long the bytes take is the benchmarks' to measure, not asserted here.
#include "LatencyLine.h"
#include "LoopbackListener.h"
#include "testsupport/SpinUntil.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

namespace {

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

// Everything until the peer closes (or 20 s of silence, or an error).
std::string readToEnd(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, std::size_t(n));
    }
    return all;
}

std::string pattern(std::size_t size, char salt) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char((i * 131 + std::size_t(salt)) % 251);
    return s;
}

// A server that reads one client's bytes to their end, then answers with its own and closes.
struct AnsweringServer {
    simnet::Listener listener = simnet::listenOnLoopback(0, "test server");
    std::string received;
    std::string answer;
    std::thread thread;

    explicit AnsweringServer(std::string reply) : answer(std::move(reply)) {
        thread = std::thread([this] {
            const int fd = ::accept(listener.fd, nullptr, nullptr);
            if (fd < 0) return;
            received = readToEnd(fd);
            sendAll(fd, answer);
            ::close(fd);
        });
    }
    ~AnsweringServer() {
        ::shutdown(listener.fd, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        ::close(listener.fd);
    }
};

TEST(LatencyLine, CarriesEveryByteBothWaysAndPassesOnEachEndsClosing) {
    for (const int roundTripMs : {0, 20}) {
        SCOPED_TRACE(roundTripMs);
        const std::string up = pattern(3 << 20, 'u'), down = pattern(1 << 20, 'd');
        AnsweringServer server(down);
        simnet::LatencyLine line(server.listener.port, std::make_shared<simnet::RoundTrip>(roundTripMs));
        const int client = connectTo(line.port());
        ASSERT_GE(client, 0);
        ASSERT_TRUE(sendAll(client, up));
        ::shutdown(client, SHUT_WR);  // the server answers once it has seen the end
        EXPECT_EQ(readToEnd(client), down);
        ::close(client);
        server.thread.join();
        EXPECT_EQ(server.received, up);
        EXPECT_EQ(line.connections(), 1);
    }
}

TEST(LatencyLine, ADroppedConnectionEndsAtBothEnds) {
    AnsweringServer server("never sent");
    simnet::LatencyLine line(server.listener.port, std::make_shared<simnet::RoundTrip>(0));
    const int client = connectTo(line.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendAll(client, "hello"));
    // Dropped once the line has taken the connection.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return line.connections() == 1; }, std::chrono::seconds(10)));
    line.dropConnections();
    EXPECT_EQ(readToEnd(client), "");
    server.thread.join();  // the server saw its end of the connection close
    ::close(client);
}

TEST(LatencyLine, AConnectionTheServerRefusesEndsAtTheClient) {
    // A port held by a socket that does not listen: nothing accepts there.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    simnet::LatencyLine line(ntohs(addr.sin_port), std::make_shared<simnet::RoundTrip>(0));
    const int client = connectTo(line.port());
    ASSERT_GE(client, 0);
    sendAll(client, "anyone?");
    EXPECT_EQ(readToEnd(client), "");
    ::close(client);
    ::close(holder);
}

}  // namespace
