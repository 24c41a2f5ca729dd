#pragma once

#include <glib.h>

#include <functional>

namespace vantel::utils {

// Runs `job` on the thread that runs `context` (nullptr: the default context, the GTK main
// loop), always later, never inside this call, and in the order posted. Callable from any
// thread. A job still queued when the context is freed is dropped unrun.
void post_to_context(GMainContext* context, std::function<void()> job);

} // namespace vantel::utils
