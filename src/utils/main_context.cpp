/*
 * Hands a job to a GLib main loop as a one-shot source that owns a heap copy of it; the source's
 * destroy notify deletes that copy, whether the job ran or not.
 */
#include "utils/main_context.hpp"

namespace vantel::utils {

void post_to_context(GMainContext* context, std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority, where redraws and other events could hold the job
    // back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace vantel::utils
