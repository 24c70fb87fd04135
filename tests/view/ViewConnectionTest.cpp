// What one peer can hold of the live view: connections that send nothing, a request that never
// ends. Another peer is the second loopback address, 127.0.0.2: the whole of 127.0.0.0/8 reaches
// this machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "BoundedServer.h"
#include "LiveViewFixture.h"

namespace {

using namespace live_view_test;

constexpr size_t IDLE = 64;

sockaddr_in Address(const char* ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// Makes `s` a connection from `from` (port any).
void BindSource(int s, const char* from) {
    const sockaddr_in source = Address(from, 0);
    bind(s, reinterpret_cast<const sockaddr*>(&source), sizeof source);
}

// A TCP connection from loopback address `from` to the view on 127.0.0.1.
struct Connection {
    int socket = -1;
    std::string received;
    bool closed = false;

    Connection(const char* from, int port) : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        BindSource(socket, from);
        const sockaddr_in to = Address("127.0.0.1", port);
        EXPECT_EQ(connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    Connection(Connection&& other) noexcept
        : socket(std::exchange(other.socket, -1)),
          received(std::move(other.received)),
          closed(other.closed) {}
    ~Connection() {
        if (socket >= 0) close(socket);
    }

    // Takes what has arrived, waiting up to `wait` for something; notes when the view closed.
    void Take(std::chrono::milliseconds wait) {
        pollfd ready{socket, POLLIN, 0};
        while (!closed && poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
            char data[512];
            const ssize_t got = recv(socket, data, sizeof data, MSG_DONTWAIT);
            if (got <= 0) {
                closed = got == 0 || (errno != EAGAIN && errno != EINTR);
                break;
            }
            received.append(data, static_cast<size_t>(got));
            wait = 0ms;
        }
    }
    bool Send(const std::string& text) const {
        return send(socket, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
};

class ViewConnectionTest : public LiveViewFixture {};

// 64 connections from one peer that send nothing: the peer holds no more than its share, each
// new one taking the place of its oldest, and they hold up no request, another peer's or its own.
// Idle connections are otherwise kept open for as long as the test takes.
TEST_F(ViewConnectionTest, IdleConnectionsHoldUpNoRequest) {
    ConnectionRules rules;
    rules.request = 600s;
    httplib::Client page = Serve("127.0.0.1", AccessRule(), rules);
    std::vector<Connection> idle;
    for (size_t i = 0; i < IDLE; ++i) idle.emplace_back("127.0.0.2", port_);
    const auto Closed = [&] {
        size_t closed = 0;
        for (Connection& c : idle) c.Take(0ms), closed += c.closed;
        return closed;
    };
    const size_t over = IDLE - rules.perPeer;
    ASSERT_TRUE(Eventually([&] { return Closed() >= over; })) << Closed() << " closed";
    // Every connection has been let in by now, and the oldest closed without a word.
    EXPECT_EQ(Closed(), over);
    for (size_t i = 0; i < IDLE; ++i) {
        EXPECT_EQ(idle[i].closed, i < over) << i;
        EXPECT_EQ(idle[i].received, "") << i;
    }

    // Held-up workers would make every try wait seconds; the quickest of a few shows that none
    // waits for them, whatever else a loaded machine holds up.
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto status = page.Get("/status");
        quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->status, 200);
    }
    EXPECT_LT(quickest, 200ms);
    // The page's own requests, also over a second connection as a browser opens.
    httplib::Client second("127.0.0.1", port_);
    for (httplib::Client* client : {&page, &second}) {
        for (const char* path : {"/", "/view.js", "/view.css", "/status"}) {
            const auto response = client->Get(path);
            ASSERT_TRUE(response) << path;
            EXPECT_EQ(response->status, 200) << path;
        }
        const auto frame = NextFrame(*client, "after=-1");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->status, 200);
    }
    Post(page, "/settings", {{"tgc", {-30, -20, -10, -5}}}, 200);

    // A request from the idle peer itself takes the place of its oldest idle connection.
    httplib::Client same("127.0.0.1", port_);
    same.set_socket_options([](int s) { BindSource(s, "127.0.0.2"); });
    const auto served = same.Get("/status");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    ASSERT_TRUE(Eventually([&] { return Closed() == over + 1; }));
    EXPECT_TRUE(idle[over].closed);
}

// A request whose head keeps coming a line at a time is cut off once its time is up, however
// often a byte arrives.
TEST_F(ViewConnectionTest, CutsOffAHeadThatTrickles) {
    Serve();
    Connection slow("127.0.0.1", port_);
    ASSERT_TRUE(slow.Send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!slow.closed && std::chrono::steady_clock::now() < end) {
        if (!slow.Send("X-More: 1\r\n")) break;
        slow.Take(100ms);
    }
    slow.Take(1000ms);
    EXPECT_TRUE(slow.closed) << slow.received;
    EXPECT_EQ(slow.received.find("200 OK"), std::string::npos) << slow.received;
}

// A request of header lines sent as fast as they go is cut off after its length limit, rather
// than filling the view's memory.
TEST_F(ViewConnectionTest, CutsOffAHeadThatNeverEnds) {
    Serve();
    Connection endless("127.0.0.1", port_);
    const timeval limit{30, 0};
    setsockopt(endless.socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ASSERT_TRUE(endless.Send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const std::string line = "X-Padding: " + std::string(1000, 'x') + "\r\n";
    constexpr size_t SENT = 32u << 20;  // far more than the socket buffers hold
    size_t sent = 0;
    while (sent < SENT && endless.Send(line)) sent += line.size();
    EXPECT_LT(sent, SENT);
}

// A peer whose connections all serve requests has no room for another: it is told so.
TEST(BoundedServerTest, RefusesAPeerWhoseConnectionsAllServe) {
    ConnectionRules rules;
    rules.perPeer = 2;
    BoundedServer server(rules);
    std::atomic<int> serving{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    server.Get("/hold", [&](const httplib::Request&, httplib::Response& response) {
        ++serving;
        released.wait();
        response.set_content("held", "text/plain");
    });
    const int port = server.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serve([&] { server.Serve(); });
    std::vector<std::thread> holders;
    std::atomic<int> held{0};
    for (int i = 0; i < 2; ++i) {
        holders.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_socket_options([](int s) { BindSource(s, "127.0.0.2"); });
            const auto response = client.Get("/hold");
            held += response && response->body == "held";
        });
    }
    EXPECT_TRUE(Eventually([&] { return serving == 2; }));
    Connection another("127.0.0.2", port);
    another.Take(30s);
    another.Take(30s);
    EXPECT_EQ(another.received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
        << another.received;
    EXPECT_TRUE(another.closed);
    release.set_value();
    for (std::thread& holder : holders) holder.join();
    EXPECT_EQ(held, 2);
    server.Stop();
    serve.join();
}

}  // namespace
