#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantel::framework {

// An event on its way to the page: its name and its payload already written out as a script
// literal.
struct PreparedEvent {
    std::string name;
    std::string payload;
};

// Carries events raised on any thread to the thread that runs the page's main context.
//
// The payload is written out (and the caller's copy left to be freed) on the raising thread: a
// large payload takes milliseconds to serialise, which must not hold up the main loop. The main
// loop only picks the listeners and hands the finished script to the page. Events raised from
// one thread are delivered in the order they were raised; nothing is dropped while the context
// lives.
class EventRelay {
public:
    // Runs on the context's thread for every event, in order.
    using Deliver = std::function<void(const PreparedEvent&)>;

    // `context`: where deliveries run (nullptr: the default context, the GTK main loop).
    EventRelay(GMainContext* context, Deliver deliver);

    // Any thread.
    void emit(const std::string& name, const nlohmann::ordered_json& payload) const;

private:
    GMainContext* context_;
    Deliver deliver_;
};

// The script that hands `event` to the page's listeners `ids`.
std::string event_script(const PreparedEvent& event, const std::vector<std::uint64_t>& ids);

} // namespace vantel::framework
