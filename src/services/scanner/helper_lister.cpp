/*
 * Fetches the scanner list by starting a child program, sending it one text line over a socket
 * pair and reading one line back. list() runs start(), ask() and stop() in that order under one
 * lock, so concurrent callers wait their turn and a later call starts a fresh process. pid_ and
 * socket_ carry the child between these steps and are back at -1 once stop() has run.
 * helper_lister() wraps the object in a callable whose copies share it.
 */
#include "services/scanner/helper_lister.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <mutex>
#include <thread>

#include "services/scanner/scanner_discovery.hpp"
#include "services/scanner/scanner_log.hpp"

extern char** environ;

namespace vantel::services::scanner {

namespace {

using Clock = std::chrono::steady_clock;

class HelperLister {
public:
    HelperLister(std::string program, std::chrono::milliseconds timeout)
        : program_(std::move(program)), timeout_(timeout) {}
    ~HelperLister() { stop(); }
    HelperLister(const HelperLister&) = delete;
    HelperLister& operator=(const HelperLister&) = delete;

    std::optional<std::vector<BrowsedDevice>> list() {
        std::lock_guard lock(mutex_);
        if (pid_ <= 0 && !start()) {
            return std::nullopt;
        }
        auto answer = ask();
        if (!answer) {
            scanner_logger().warn("Scanner discovery failed: {}", answer.error());
            stop();
            return std::nullopt;
        }
        // Runs before the parsing, so the child is gone whatever the answer holds.
        stop(); // nothing of SANE stays loaded between passes
        auto devices = parse_device_list(*answer);
        // An answer of "null" that yields no list is returned without a warning; other text that
        // cannot be parsed is logged.
        if (!devices && *answer != "null") {
            scanner_logger().warn("Scanner discovery failed: unreadable device list");
        }
        return devices;
    }

private:
    // The parent closes its copy of the child's end after the spawn, whether or not that worked:
    // while it stayed open, recv() in ask() would not report the end of a dead child.
    bool start() {
        int ends[2];
        // SOCK_CLOEXEC keeps both original descriptors out of the started program, while the dup2
        // copies on 0 and 1 lack the flag and survive. The child thus holds no copy of the
        // parent's end and sees end of input when stop() closes it.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            scanner_logger().warn("Scanner discovery failed: {}", std::strerror(errno));
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {program_.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns the error number instead of setting errno, hence strerror(failed)
        // below.
        const int failed = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            scanner_logger().warn("Scanner discovery failed: cannot start {}: {}", program_,
                                  std::strerror(failed));
            return false;
        }
        pid_ = pid;
        socket_ = ends[0];
        return true;
    }

    std::expected<std::string, std::string> ask() {
        static constexpr std::string_view kRequest = "list\n";
        // MSG_NOSIGNAL turns a write to a dead child into an error return; without it SIGPIPE
        // would by default end the application.
        if (::send(socket_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(kRequest.size())) {
            return std::unexpected(std::string("the lister is gone"));
        }
        const auto deadline = Clock::now() + timeout_;
        std::string answer;
        for (;;) {
            // Recomputed on each turn, so the timeout covers the whole answer: of 60000 ms, data
            // arriving after 45000 leaves the next poll at most 15000. A remainder under 1 ms
            // truncates to 0 and counts as expired.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::unexpected(std::string("the lister did not answer in time"));
            }
            pollfd ready{socket_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled <= 0) {
                continue; // the deadline check above ends the wait
            }
            char buffer[4096];
            const auto got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                return std::unexpected(std::string("the lister ended"));
            }
            answer.append(buffer, static_cast<std::size_t>(got));
            // The answer may arrive in pieces: "[" and then "]\n" give "[]". The newline and
            // anything after it are dropped.
            if (const auto end = answer.find('\n'); end != std::string::npos) {
                answer.resize(end);
                return answer;
            }
        }
    }

    // Closing its input ends the helper; one that does not end soon is killed.
    void stop() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        if (pid_ <= 0) {
            return;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // waitpid gives 0 while the child runs; its pid or an error ends the loop. After SIGKILL
        // the blocking waitpid collects the child, so no zombie stays behind.
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    std::mutex mutex_;
    std::string program_;
    std::chrono::milliseconds timeout_;
    pid_t pid_ = -1;
    int socket_ = -1;
};

} // namespace

DeviceLister helper_lister(std::string program, std::chrono::milliseconds timeout) {
    auto lister = std::make_shared<HelperLister>(std::move(program), timeout);
    return [lister] { return lister->list(); };
}

} // namespace vantel::services::scanner
