#pragma once

namespace vantel::lib::shell {

// Registers the plug-ins, installs the set-up hook, the window-event handler and the command
// table, builds the configuration context on its own thread and runs the application's event
// loop. Returns the exit code.
int run_window(int argc, char** argv);

} // namespace vantel::lib::shell
