/*
 * Runs one accept thread and one worker thread per connection; a worker handles a single request
 * and closes the socket. It reads headers and body, adds the request to the shared list, copies
 * the current handler and sends what that handler returns. The mutex guards the handler, the list
 * and the worker threads, so a test may call on() and requests() while connections are served.
 * Destruction first ends the accept thread, then waits for the workers.
 */
#pragma once

// A tiny scripted HTTP/1.1 server on 127.0.0.1 for the request-pipeline tests: it records every
// request exactly as it arrived (raw target, headers in order, body) and answers from a handler,
// including replies the stand-in service never gives (a body cut short, a bare 302).

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "integration/services/loopback_listener.hpp"

namespace vantel::test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Compares names without regard to case and gives the first match. An absent header and one
    // with an empty value both come back as an empty string.
    [[nodiscard]] std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return v;
            }
        }
        return {};
    }
    // Unlike header(), matches the exact spelling, so it tells how a name was written on the wire:
    // after "X-Id: 1" arrives, "X-Id" is found and "x-id" is not.
    [[nodiscard]] bool has_header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n == name) {
                return true;
            }
        }
        return false;
    }
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string reason = "Whatever";
    // Announce more body than is sent, then close: the client cannot read the body.
    bool cut_body = false;
};

class ScriptServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    ScriptServer() {
        // Started in the body, not in the initialiser list, so that mutex_ and workers_, declared
        // after acceptor_, already exist when accept_loop() uses them.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~ScriptServer() {
        stopping_ = true;
        acceptor_.join();
        // With the acceptor gone no worker can be added, so the swap takes them all. They are
        // joined outside the lock because serve() needs mutex_ to record its request.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) {
            worker.join();
        }
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    [[nodiscard]] std::string base_url() const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/v2";
    }

    void on(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    [[nodiscard]] std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            const int fd = listener_.accept_briefly();
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string data;
        char buf[4096];
        std::size_t header_end = std::string::npos;
        // One recv may bring part of the headers or some of the body too, so reading goes on until
        // the blank line turns up; a peer that leaves earlier is not recorded.
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        RecordedRequest request;
        std::size_t line_end = data.find("\r\n");
        const std::string first = data.substr(0, line_end);
        const auto sp1 = first.find(' ');
        // For "GET /v2/a HTTP/1.1" sp1 is 3 and sp2 is 9, so the target is the 5 characters from
        // index 4, kept without any decoding.
        const auto sp2 = first.find(' ', sp1 + 1);
        request.method = first.substr(0, sp1);
        request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t content_length = 0;
        // The last header's line end is header_end itself, so pos then moves to header_end + 2 and
        // the loop stops.
        for (std::size_t pos = line_end + 2; pos < header_end;) {
            const auto end = data.find("\r\n", pos);
            const std::string line = data.substr(pos, end - pos);
            const auto colon = line.find(':');
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
            pos = end + 2;
        }
        if (const auto length = request.header("Content-Length"); !length.empty()) {
            content_length = std::stoul(length);
        }
        std::string body = data.substr(header_end + 4);
        while (body.size() < content_length) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            body.append(buf, static_cast<std::size_t>(n));
        }
        request.body = body;

        Handler handler;
        {
            // Recording comes before the reply, so a client that has its answer can be sure
            // requests() lists the call. The handler is copied out and run unlocked, so it may
            // itself call requests() or on().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
        }
        const ScriptedReply reply = handler ? handler(request) : ScriptedReply{};
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        out += "Content-Type: application/json\r\n";
        out += "Connection: close\r\n";
        // With cut_body a 5-byte body is announced as 105, and the close leaves the client 100
        // bytes short.
        out += "Content-Length: " + std::to_string(reply.body.size() + (reply.cut_body ? 100 : 0)) +
               "\r\n\r\n";
        out += reply.body;
        for (std::size_t sent = 0; sent < out.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE
            // would end the whole test process.
            const auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<RecordedRequest> requests_;
    Handler handler_;
};

} // namespace vantel::test
