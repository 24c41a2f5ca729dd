#pragma once

// A thread that runs the jobs posted to it one after the other. The scanner backend runs every
// blocking SANE call of a session on one, so that the scanner thread stays free to keep its
// time limits (and cancel a scan that overruns them) and to answer the device list meanwhile.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantel::services::scanner {

class SerialWorker {
public:
    SerialWorker();
    // Runs the jobs still queued, then ends the thread (unless released).
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // Lets the thread run the jobs queued so far and end on its own, without anyone waiting for
    // it: a job stalled in a device call then holds only its own thread.
    void release();

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::thread thread_;
};

} // namespace vantel::services::scanner
