/*
 * Hands out one logger per target name, all writing to one shared fan-out sink, so an output added
 * later also reaches loggers that already exist.
 */
#include "utils/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace vantel::log {

std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs() {
    static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

spdlog::logger& get(std::string_view target) {
    static std::mutex mutex;
    // Never destroyed: modules keep references to their logger until the process ends.
    static auto* loggers =
        new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>();
    std::lock_guard lock(mutex);
    // The map's transparent comparator lets find() take the string_view without building a string.
    auto it = loggers->find(target);
    if (it == loggers->end()) {
        auto logger = std::make_shared<spdlog::logger>(std::string(target), outputs());
        logger->set_level(spdlog::level::trace);
        // Trace is the lowest level, so each record is flushed as it is logged.
        logger->flush_on(spdlog::level::trace);
        it = loggers->emplace(std::string(target), std::move(logger)).first;
    }
    return *it->second;
}

} // namespace vantel::log
