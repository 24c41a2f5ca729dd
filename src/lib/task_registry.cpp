/*
 * Keeps at most one task per file id. Each operation moves tasks out of the map under the mutex
 * and stops, joins or destroys them after releasing it, so a slow task never holds up the other
 * users of the map.
 */
#include "lib/task_registry.hpp"

#include <utility>
#include <vector>

namespace vantel::lib {

void insert_task(const TaskRegistry& registry, const std::string& file_id, runtime::Task task) {
    runtime::Task replaced;
    {
        std::lock_guard lock(registry->mutex);
        // For a new id this creates an empty task, which is then what the exchange takes out.
        auto& slot = registry->value[file_id];
        replaced = std::exchange(slot, std::move(task));
    }
    replaced.cancel_and_join();
}

std::optional<runtime::Task> take_registered_task(const TaskRegistry& registry,
                                                  const std::string& file_id) {
    std::lock_guard lock(registry->mutex);
    auto found = registry->value.find(file_id);
    if (found == registry->value.end()) {
        return std::nullopt;
    }
    runtime::Task task = std::move(found->second);
    registry->value.erase(found);
    return task;
}

bool cancel_task(const TaskRegistry& registry, const std::string& file_id) {
    auto task = take_registered_task(registry, file_id);
    if (!task) {
        return false;
    }
    task->cancel_and_join();
    return true;
}

std::vector<std::string> cancel_all_tasks(const TaskRegistry& registry) {
    TaskMap taken;
    {
        std::lock_guard lock(registry->mutex);
        taken = std::exchange(registry->value, {});
    }
    std::vector<std::string> ids;
    for (auto& [id, task] : taken) {
        // All are asked to stop before the first join, so they wind down together: three tasks
        // needing a second each take about one, not three.
        task.request_stop();
        ids.push_back(id);
    }
    for (auto& [id, task] : taken) {
        task.cancel_and_join();
    }
    return ids;
}

void remove_own_task(const TaskRegistry& registry, const std::string& file_id,
                     const std::stop_token& own) {
    runtime::Task mine;
    {
        std::lock_guard lock(registry->mutex);
        auto found = registry->value.find(file_id);
        // Stop tokens are equal only when they share one stop state, which tells this task from a
        // newer one under the same id.
        if (found == registry->value.end() || found->second.stop_token() != own) {
            return;
        }
        // Moved to a variable outside the lock's scope, so the task is destroyed after the mutex
        // is released.
        mine = std::move(found->second);
        registry->value.erase(found);
    }
    // Destroyed on its own thread: the task detaches instead of joining itself.
}

} // namespace vantel::lib
