#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "integration/services/loopback_listener.hpp"
#include "services/api_client_http.hpp"

// A request that changes the service is never sent a second time by libcurl. libcurl sends a
// request again on a fresh connection when a connection it reused closes before any answer; the
// service may have carried the first send out. Here a server answers a first request on a
// keep-alive connection, reads the second request on that same connection and closes it unanswered,
// and answers anything on a later connection, where libcurl's resend would land.
namespace vantel::services {
namespace {

using namespace std::chrono_literals;

struct Arrival {
    int connection = 0; // 0 for the first connection, 1 for the next, ...
    std::string method;
    std::string target;
};

class DropsOnReusedConnection {
public:
    DropsOnReusedConnection() {
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~DropsOnReusedConnection() {
        stopping_ = true;
        acceptor_.join();
        for (auto& worker : workers_) {
            worker.join();
        }
    }
    DropsOnReusedConnection(const DropsOnReusedConnection&) = delete;
    DropsOnReusedConnection& operator=(const DropsOnReusedConnection&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    [[nodiscard]] std::vector<Arrival> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void accept_loop() {
        for (int connection = 0; !stopping_;) {
            if (const int fd = listener_.accept_briefly(); fd >= 0) {
                workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
                ++connection;
            }
        }
    }

    // Reads one request (headers and a Content-Length body); false when the peer closed first.
    static bool read_request(int fd, std::string& pending, Arrival& arrival) {
        char buf[4096];
        std::size_t end = 0;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return false;
            }
            pending.append(buf, static_cast<std::size_t>(n));
        }
        const std::string head = pending.substr(0, end);
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        arrival.method = head.substr(0, sp1);
        arrival.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t length = 0;
        if (const auto at = head.find("\r\nContent-Length: "); at != std::string::npos) {
            length = std::stoul(head.substr(at + 18));
        }
        while (pending.size() < end + 4 + length) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return false;
            }
            pending.append(buf, static_cast<std::size_t>(n));
        }
        pending.erase(0, end + 4 + length);
        return true;
    }

    static void answer(int fd, bool keep_alive) {
        const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                                  (keep_alive ? "" : "Connection: close\r\n") + "\r\nok";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    void serve(int fd, int connection) {
        std::string pending;
        for (int request = 0;; ++request) {
            Arrival arrival{connection, {}, {}};
            if (!read_request(fd, pending, arrival)) {
                break;
            }
            {
                std::lock_guard lock(mutex_);
                arrivals_.push_back(arrival);
            }
            if (connection == 0 && request == 1) {
                break; // read, and dropped with no answer
            }
            answer(fd, connection == 0);
            if (connection != 0) {
                break;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    test::LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_; // touched by the acceptor only, then joined
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

struct Drop {
    const char* method;
    bool streamed_body; // read piece by piece (as a storage upload is), else held in memory
    bool changes_the_service;
};
void PrintTo(const Drop& d, std::ostream* out) {
    *out << d.method << (d.streamed_body ? " streamed" : "");
}

class ResendOnReusedConnection : public ::testing::TestWithParam<Drop> {};

TEST_P(ResendOnReusedConnection, AChangeIsSentOnceAndItsAnswerReportedLost) {
    const Drop drop = GetParam();
    DropsOnReusedConnection server;
    HttpClientConfig config;
    config.total_timeout = 10s;
    const HttpClient client(config);

    const auto first = client.send(Request("GET", server.url("/first")));
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_EQ(first->status, 200);

    Request change(drop.method, server.url("/change"));
    SendOptions options;
    const std::string body = R"({"name":"report.pdf"})";
    std::size_t offset = 0;
    if (drop.streamed_body) {
        options.body_source = BodySource{body.size(),
                                         [&](std::span<char> buffer) -> std::optional<std::size_t> {
                                             const auto n =
                                                 std::min(buffer.size(), body.size() - offset);
                                             body.copy(buffer.data(), n, offset);
                                             offset += n;
                                             return n;
                                         },
                                         [&] {
                                             offset = 0;
                                             return true;
                                         }};
    } else if (std::string_view(drop.method) != "GET") {
        change.with_json_body(nlohmann::json::parse(body));
    }
    const auto sent = client.send(change, options);

    std::vector<Arrival> changes;
    for (const auto& arrival : server.arrivals()) {
        if (arrival.target == "/change") {
            changes.push_back(arrival);
        }
    }
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().connection, 0) << "the first connection was not reused";
    if (drop.changes_the_service) {
        EXPECT_EQ(changes.size(), 1u)
            << "the request was sent again on connection " << changes.back().connection;
        ASSERT_FALSE(sent) << "a request whose answer was lost was reported answered";
        EXPECT_NE(sent.error().text.find("closed before any answer"), std::string::npos)
            << sent.error().text;
    } else {
        // A read is sent again: this shows the drop is one libcurl answers with a resend.
        EXPECT_EQ(changes.size(), 2u);
        ASSERT_TRUE(sent) << sent.error().text;
        EXPECT_EQ(sent->status, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ResendOnReusedConnection,
                         ::testing::Values(Drop{"POST", false, true}, Drop{"PUT", false, true},
                                           Drop{"PUT", true, true}, Drop{"PATCH", false, true},
                                           Drop{"DELETE", false, true}, Drop{"GET", false, false}),
                         [](const auto& info) {
                             return std::string(info.param.method) +
                                    (info.param.streamed_body ? "Streamed" : "");
                         });

} // namespace
} // namespace vantel::services
