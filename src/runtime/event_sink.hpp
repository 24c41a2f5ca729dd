#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vantel::runtime {

// Where the back-end sends its events for the front-end: a name and a JSON payload (null for
// none). The application's handle is one; the sync and the services know it only as this, so
// they need nothing of the window. Any thread may emit; emitting never waits for the UI.
class EventSink {
public:
    virtual ~EventSink() = default;

    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    void emit(const std::string& event) { emit(event, nullptr); }
};

} // namespace vantel::runtime
