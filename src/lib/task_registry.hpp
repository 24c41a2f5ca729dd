#pragma once

// Per-file background tasks (lock keep-alives, file monitors) kept in a TaskRegistry of AppState.
// Every operation holds the registry's mutex for the map change only; tasks taken out are
// stopped and joined after the mutex is released, so a task that touches a registry while it
// ends can never deadlock with the caller.

#include <optional>
#include <stop_token>
#include <string>

#include "lib/app_state.hpp"

namespace vantel::lib {

// Stores `task` under `file_id`. A task already there is replaced and cancelled (stopped and
// joined), so one file never has two keep-alives or two monitors running.
void insert_task(const TaskRegistry& registry, const std::string& file_id, runtime::Task task);

// Removes the entry of `file_id` and hands its task back; nothing when there is none.
std::optional<runtime::Task> take_registered_task(const TaskRegistry& registry,
                                                  const std::string& file_id);

// Removes the entry of `file_id` and cancels its task; false when there was none.
bool cancel_task(const TaskRegistry& registry, const std::string& file_id);

// Empties the registry and cancels every task taken; returns the ids that had one.
std::vector<std::string> cancel_all_tasks(const TaskRegistry& registry);

// Called by a task as it ends by itself: removes the entry of `file_id` only while it is still
// this task's own (the task whose stop token is `own`), so a newer task under the same id stays.
void remove_own_task(const TaskRegistry& registry, const std::string& file_id,
                     const std::stop_token& own);

} // namespace vantel::lib
