/*
 * Carries a server's state between runs by passing its text form to and from a file. load() should
 * come before start_saving(), so that the thread does not write a fresh state over the saved one.
 * load() and save() both remember the text the file holds, which lets the periodic save skip
 * unchanged states; a mutex guards that text and the stop flag.
 */
#include "standin/state_file.hpp"

#include "utils/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace vantel::standin {

namespace {

constexpr mode_t kStateFileMode = 0600;

void report(const std::expected<void, std::string>& saved) {
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
    }
}

} // namespace

StateFile::StateFile(StandinServer& server, std::filesystem::path path)
    : server_(server), path_(std::move(path)) {}

StateFile::~StateFile() {
    stop();
}

std::expected<bool, std::string> StateFile::load() {
    std::error_code ec;
    // Only a clear "not there" counts as a first run; if the check itself fails, reading goes on
    // and can report the error.
    if (!std::filesystem::exists(path_, ec) && !ec) {
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        return std::unexpected(
            fmt::format("Cannot read the state file {}: {}", path_.string(), std::strerror(errno)));
    }
    if (auto restored = server_.restore_state(text.str()); !restored) {
        return std::unexpected(fmt::format("The state file {} was left as it is: {}",
                                           path_.string(), restored.error()));
    }
    std::lock_guard lock(mu_);
    // Lets the next save() skip writing if nothing changed since the load.
    written_ = text.str();
    return true;
}

std::expected<void, std::string> StateFile::save() {
    auto text = server_.saved_state();
    std::lock_guard lock(mu_);
    if (text == written_) {
        return {};
    }
    if (auto written = utils::write_file_atomically(path_, text, kStateFileMode); !written) {
        return std::unexpected(
            fmt::format("Cannot save the state file {}: {}", path_.string(), written.error()));
    }
    // Set only after a successful write, so a failed save is tried again next period.
    written_ = std::move(text);
    return {};
}

void StateFile::start_saving(std::chrono::milliseconds period) {
    thread_ = std::thread([this, period] {
        std::unique_lock lock(mu_);
        // False on timeout, which means save; true once stop() has set the flag.
        while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
            // save() locks mu_ itself, and a std::mutex cannot be locked twice by one thread.
            lock.unlock();
            report(save());
            lock.lock();
        }
    });
}

void StateFile::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    // False if saving never started or stop() already ran, so the destructor does not save again
    // after an explicit stop().
    if (thread_.joinable()) {
        thread_.join();
        report(save());
    }
}

} // namespace vantel::standin
