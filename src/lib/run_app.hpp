#pragma once

#include <functional>

namespace vantel::lib {

// Builds and runs the window, the tray and the event loop; returns the exit code. It lives in
// the GTK shell, which start-up cannot link against directly, so the entry hands it in.
using FrameworkRunner = std::function<int(int argc, char** argv)>;

// The whole life of the process: prepares the per-user folders and logging, then runs the
// application. Returns the process exit code.
int run_app(int argc, char** argv, const FrameworkRunner& run_framework = {});

} // namespace vantel::lib
