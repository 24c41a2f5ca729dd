#pragma once

#include <functional>

namespace vantel::lib {

// Runs a job off the calling thread (the shared command executor in the application; tests
// run it inline or on a thread of their own).
using Spawner = std::function<void(std::function<void()>)>;

// The application's spawner: the shared command executor.
Spawner executor_spawner();

} // namespace vantel::lib
