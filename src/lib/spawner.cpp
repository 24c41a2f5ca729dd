/*
 * Wraps the shared command executor as a Spawner, moving each job into it.
 */
#include "lib/spawner.hpp"

#include "runtime/command_executor.hpp"

namespace vantel::lib {

Spawner executor_spawner() {
    return [](std::function<void()> job) {
        runtime::CommandExecutor::shared().submit(std::move(job));
    };
}

} // namespace vantel::lib
