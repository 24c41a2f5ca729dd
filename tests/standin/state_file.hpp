#pragma once

#include "standin/standin_server.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// Keeps a stand-in's state in a file across runs of the executable: read once at start, written
// again whenever it changed (looked at every `period`) and at the end. The file holds the
// service's sessions and tokens, so it is written with mode 0600, whole or not at all (a
// temporary file renamed over it).
namespace vantel::standin {

class StateFile {
public:
    StateFile(StandinServer& server, std::filesystem::path path);
    ~StateFile(); // stops the saving thread and saves a last time
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Restores the server from the file: true when it did, false when there is no file yet. A
    // file that cannot be read or is not a saved state is an error and stays as it is.
    std::expected<bool, std::string> load();
    // Writes the state when it differs from what the file holds.
    std::expected<void, std::string> save();
    // Saves every `period` on a thread of its own until stop(); failures go to stderr.
    void start_saving(std::chrono::milliseconds period);
    // Stops that thread and saves once more (failure on stderr).
    void stop();

    const std::filesystem::path& path() const { return path_; }

private:
    StandinServer& server_;
    std::filesystem::path path_;
    std::string written_; // what the file holds, as far as this object knows
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vantel::standin
