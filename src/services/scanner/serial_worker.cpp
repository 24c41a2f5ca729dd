/*
 * Runs posted jobs in order on one thread, which shares its queue with the owner through a
 * shared_ptr. Both the destructor and release set the stopping flag; the destructor then joins,
 * while release detaches.
 */
#include "services/scanner/serial_worker.hpp"

namespace vantel::services::scanner {

// The thread holds its own reference to the queue, so the queue outlives a released worker. queue_
// is declared before thread_ and is therefore ready here.
SerialWorker::SerialWorker() : thread_([queue = queue_] { run(queue); }) {}

SerialWorker::~SerialWorker() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_all();
}

void SerialWorker::release() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    if (thread_.joinable()) {
        thread_.detach();
    }
}

void SerialWorker::run(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
            // Stopping alone does not end the loop; queued jobs are run first.
            if (queue->jobs.empty()) {
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        // Run without the lock, so a job may itself post another.
        job();
    }
}

} // namespace vantel::services::scanner
