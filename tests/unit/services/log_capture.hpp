/*
 * Lets a test read what one logger wrote. The constructor adds a sink to the shared log outputs
 * and the destructor removes it, so only lines logged in between are kept. The sink filters by
 * logger name and stores the text, which lines() and joined() return as copies.
 */
#pragma once

#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <vector>

#include "utils/log.hpp"

namespace vantel::test {

// Collects the log lines of one logger target while it lives ("warn: text").
class LogCapture {
public:
    explicit LogCapture(std::string target) : sink_(std::make_shared<Sink>(std::move(target))) {
        log::outputs()->add_sink(sink_);
    }
    ~LogCapture() { log::outputs()->remove_sink(sink_); }
    // A copy would share the sink, and its destructor would detach it while the first object still
    // needs it.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    [[nodiscard]] std::string joined() const {
        std::string out;
        for (const auto& line : lines()) {
            out += line + "\n";
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(sink_->lines_mutex);
        sink_->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::string t) : target(std::move(t)) {}
        // The base class calls this with its own mutex held, but readers do not take that one, so
        // lines has a separate mutex. Name and payload are built from pointer and length because
        // such views need not end in a null.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != target) {
                return;
            }
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + ": " +
                            std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
        std::string target;
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
};

} // namespace vantel::test
