/*
 * Gives a print watcher a check that stops it once its folder lies in the Drive folder, and a
 * handler that reports the reason as an event. Both hold shared ownership of what they use, so the
 * store and the event sink live as long as the watcher keeps them.
 */
#include "lib/print_folder_guard.hpp"

#include <fmt/format.h>

#include "database/connection.hpp"
#include "lib/print_folder_rules.hpp"
#include "runtime/event_sink.hpp"
#include "services/print_watcher.hpp"

namespace vantel::lib {

void stop_watching_in_drive(services::PrintWatcher& watcher, std::shared_ptr<database::Database> db,
                            std::shared_ptr<runtime::EventSink> events) {
    if (!db) {
        return; // no store, no Drive folder to keep clear of
    }
    watcher.set_folder_check(
        [db = std::move(db)](const std::filesystem::path& place) -> std::optional<std::string> {
            // The Drive folder is read from the store at each check, so a changed setting counts
            // without arming the watcher again.
            if (!is_same_or_below(place, db->resolve_drive_folder())) {
                return std::nullopt;
            }
            return fmt::format(
                "Print capture stopped: the print folder now lies in the Vantel Drive folder: {}",
                place.string());
        },
        [events = std::move(events)](const std::string& reason) {
            services::emit_print_watcher_stopped(*events, reason);
        });
}

} // namespace vantel::lib
