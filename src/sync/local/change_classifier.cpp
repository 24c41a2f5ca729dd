/*
 * Moves paths to the desktop trash, and turns one watch event into change rows by observing,
 * deciding and writing in that order.
 */
#include "sync/local/change_classifier.hpp"

#include <gio/gio.h>

#include "sync/local/local_change_writer.hpp"
#include "sync/local/local_decision.hpp"
#include "sync/local/local_observation.hpp"

namespace vantel::sync {

std::expected<void, std::string> trash_with_gio(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
        // The message is copied here because g_error_free below releases the original.
        std::string text = error ? error->message : "the trash is not available";
        if (error) {
            g_error_free(error);
        }
        return std::unexpected(std::move(text));
    }
    return {};
}

bool queue_change_for_event(LocalChangeContext& ctx, WatchEvent event) {
    // Checked first, while the event still owns its path: observe_event below takes the event by
    // move.
    if (ctx.registry->is_self_write(event.relative_path)) {
        return false;
    }
    // A new cache for each call, so no observation carries over to the next event.
    ObservationCache cache;
    const auto obs = observe_event(*ctx.db, ctx.drive_root, std::move(event), cache, {});
    LocalChangeWriter writer(ctx);
    return writer.apply(decide_local_change(obs, DecideStage::Held, ctx.clock->system_now()))
               .queued > 0;
}

} // namespace vantel::sync
