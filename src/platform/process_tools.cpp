/*
 * Runs programs through posix_spawn and waits for them, either discarding their output or
 * collecting it under a time limit. argument_vector builds the arguments, SpawnActions lists what
 * the child does with its descriptors, and wait_for_exit reaps the child. run_for_output adds a
 * Pipe, read until the output ends or the deadline passes. Opening a file for the user goes
 * through GIO instead.
 */
#include "platform/process_tools.hpp"

#include "platform/open_path.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantel::platform {

namespace {

// The argument vector of `program` with `args`; `owned` keeps the texts alive.
std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& args,
                                   std::vector<std::string>& owned) {
    owned.clear();
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once owned is complete: later growth could move the strings and
    // leave them dangling. The caller must keep owned unchanged until the spawn.
    for (auto& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Waits for `pid` to end: its exit status, the signal number plus 128 for a killed process.
std::expected<int, std::string> wait_for_exit(pid_t pid) {
    int status = 0;
    // A signal handler can interrupt the wait; without the retry the child would be left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A program ended by SIGKILL, number 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

// Pairs init with destroy on each return path. Copying is barred because two owners would destroy
// the same actions twice.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Owns both ends. -1 marks an end that is closed or was never opened, so close_write may run early
// and again in the destructor.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~Pipe() {
        close_write();
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    [[nodiscard]] bool ok() const { return fds_[0] >= 0; }
    [[nodiscard]] int read_end() const { return fds_[0]; }
    [[nodiscard]] int write_end() const { return fds_[1]; }
    void close_write() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }

private:
    int fds_[2]{-1, -1};
};

} // namespace

std::expected<int, std::string> run_quietly(const std::string& program,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    auto argv = argument_vector(program, args, owned);
    SpawnActions actions;
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                         fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int started =
        posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (started != 0) {
        return std::unexpected(std::string(std::strerror(started)));
    }
    return wait_for_exit(pid);
}

std::expected<ProgramOutput, std::string> run_for_output(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds timeout) {
    Pipe output;
    if (!output.ok()) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    std::vector<std::string> owned;
    auto argv = argument_vector(program, args, owned);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    // The copy made as descriptor 1 does not inherit O_CLOEXEC, so it survives into the program.
    posix_spawn_file_actions_adddup2(actions.get(), output.write_end(), 1);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // Must come after the dup2, since the pipe's write end is normally among the descriptors
    // closed here.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t pid = 0;
    // Unlike posix_spawnp in run_quietly, this does not search PATH: a bare name means a file in
    // the working directory.
    const int started =
        posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (started != 0) {
        return std::unexpected(std::string(std::strerror(started)));
    }
    // While this process holds a write end, read would never report the end of the output.
    output.close_write();

    ProgramOutput result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    char buffer[4096];
    for (;;) {
        // Worked out anew each round, so a program that writes steadily cannot stretch the limit.
        // Less than 1 ms left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{output.read_end(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            timed_out = true;
            break;
        }
        const ssize_t got = ::read(output.read_end(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.standard_output.append(buffer, static_cast<std::size_t>(got));
    }
    // Killed first, as the wait below would otherwise last as long as the program. That wait also
    // reaps the killed child.
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    auto status = wait_for_exit(pid);
    if (timed_out) {
        // Output gathered so far is dropped. A timeout of 1500 ms reads as 1.5 s.
        return std::unexpected(
            fmt::format("{} did not finish within {} s", program, timeout.count() / 1000.0));
    }
    if (!status) {
        return std::unexpected(status.error());
    }
    result.exit_status = *status;
    return result;
}

std::expected<void, std::string> open_with_default_app(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    // Copied so that the GLib string can be freed before the launch.
    std::string text = uri;
    g_free(uri);
    return launch_default_for_uri_quietly(text);
}

} // namespace vantel::platform
