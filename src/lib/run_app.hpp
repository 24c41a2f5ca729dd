#pragma once

namespace vantel::lib {

// The whole life of the process: prepares the per-user folders and logging, then runs the
// application. Returns the process exit code.
int run_app(int argc, char** argv);

} // namespace vantel::lib
