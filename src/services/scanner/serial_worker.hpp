#pragma once

// A thread that runs the jobs posted to it one after the other. The scanner backend runs every
// blocking SANE call here, so that the scanner thread stays free to keep its time limits (and
// cancel a scan that overruns them) and to answer the device list meanwhile.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantel::services::scanner {

class SerialWorker {
public:
    SerialWorker();
    // Runs the jobs still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vantel::services::scanner
