/*
 * Tells whether removals are too many to send and counts what the held ones would take. The window
 * just remembers the latest removal time and the top folders lost; callers pass in the time and
 * close it themselves, since the end of a quiet spell clears nothing. The count walks the store's
 * tracked rows and gives its two totals in the form the share rule takes.
 */
#include "sync/local/removal_window.hpp"

#include <fmt/format.h>

namespace vantel::sync {

namespace {

// Rows read from the store at a time.
constexpr std::int64_t kCountPage = 5'000;

// Whether a folder of `folders` holds `path` at any depth.
bool below_any(const std::string& path, const std::set<std::string>& folders) {
    if (folders.empty()) {
        return false;
    }
    // Tests the parents of the path, shortest first: for "a/b/c.txt" that is "a", then "a/b". The
    // path itself is not tested.
    for (auto slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (folders.contains(path.substr(0, slash))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool beyond_mass_delete_rule(std::size_t removed, std::size_t tracked) {
    // Both limits must be met: 19 of 19 is under the minimum, 20 of 40 is exactly half and still
    // within the rule, 20 of 39 is beyond it.
    return removed >= kMassDeleteMinimum &&
           static_cast<double>(removed) > kMassDeleteShare * static_cast<double>(tracked);
}

void RemovalWindow::heard(TimePoint now) {
    if (!last_heard_ || now > *last_heard_) {
        last_heard_ = now;
    }
}

void RemovalWindow::top_folder_lost(std::string top, TimePoint now) {
    heard(now);
    lost_tops_.insert(std::move(top));
}

bool RemovalWindow::counting(TimePoint now) const {
    return last_heard_ && now - *last_heard_ <= kQuietSpell;
}

void RemovalWindow::close() {
    last_heard_.reset();
    lost_tops_.clear();
}

database::DbResult<RemovalCount> count_held_removals(database::Database& db,
                                                     const HeldDeletes& held) {
    RemovalCount count;
    for (std::string after;;) {
        auto page = db.list_tracked_page(after, kCountPage);
        if (!page) {
            return std::unexpected(page.error());
        }
        for (const auto& row : *page) {
            if (row.type != "file" || !row.local_path) {
                continue;
            }
            ++count.tracked;
            if (held.file_ids.contains(row.id) || below_any(*row.local_path, held.folders)) {
                ++count.removed;
            }
        }
        // A short page is the last one; an empty one ends here too, before back() is called on it.
        if (page->size() < static_cast<std::size_t>(kCountPage)) {
            return count;
        }
        after = *page->back().local_path;
    }
}

std::string mass_removal_message(const RemovalCount& count, std::string_view drive_root) {
    return fmt::format("{} of {} tracked files were removed from {}; not deleting them on the "
                       "service",
                       count.removed, count.tracked, drive_root);
}

} // namespace vantel::sync
