/*
 * Turns an event raised on any thread into script text and passes it to the delivery callback on
 * the thread of the given main context.
 */
#include "framework/event_relay.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/bridge.hpp"
#include "utils/main_context.hpp"

namespace vantel::framework {

EventRelay::EventRelay(GMainContext* context, Deliver deliver)
    : context_(context), deliver_(std::move(deliver)) {}

void EventRelay::emit(const std::string& name, const nlohmann::ordered_json& payload) const {
    // Written out before posting: posting from one thread keeps that thread's order.
    PreparedEvent event{name, to_js_literal(payload)};
    // The closure holds a plain pointer to the relay, which must outlive the events still queued.
    utils::post_to_context(context_, [this, event = std::move(event)] { deliver_(event); });
}

std::string event_script(const PreparedEvent& event, const std::vector<std::uint64_t>& ids) {
    // The leading test makes the script do nothing in a page without the bridge. Ids 3 and 7 are
    // written as [3,7].
    return fmt::format("window.__VANTEL_IPC__ && window.__VANTEL_IPC__.event({}, [{}], {});",
                       to_js_literal(event.name), fmt::join(ids, ","), event.payload);
}

} // namespace vantel::framework
