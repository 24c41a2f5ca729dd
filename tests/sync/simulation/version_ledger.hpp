#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Which saved versions must still exist at the end of a history. Every write of the simulation
// has its own bytes, so a version is its content. A version stops being owed when the actor
// who saved it replaced or deleted it, or when a choice for that very file gave it up: the
// user's answer to its conflict (the caller gives the version up), or the conflict setting in
// force when both sides had changed the file ("keep_local" gives up the colleague's version,
// "keep_remote" the user's).
namespace vantel::sync::simulation {

enum class Actor { User, Colleague };

class VersionLedger {
public:
    // `file`: the service file the version belongs to, when known (a save of a tracked file, a
    // colleague's edit); a version of no known file is never settled by the setting.
    void saved(const std::string& content, Actor actor, int step,
               std::optional<std::string> file = std::nullopt) {
        owed_[content] = Entry{actor, step, file};
        if (file) {
            saves_[{*file, actor}].push_back(step);
        }
    }
    void given_up(const std::string& content) { owed_.erase(content); }

    // The conflict setting from step `step` on ("ask", "keep_local", "keep_remote", "keep_both").
    void setting_from(int step, const std::string& setting) {
        changes_.insert(step);
        if (setting == "keep_local") {
            keep_local_since_.push_back(step);
        } else if (setting == "keep_remote") {
            keep_remote_since_.push_back(step);
        }
    }

    // The versions owed, leaving out those the setting may have given up in their own file's
    // conflict.
    std::vector<std::string> owed() const {
        std::vector<std::string> list;
        for (const auto& [content, entry] : owed_) {
            if (!settled_by_setting(entry)) {
                list.push_back(content);
            }
        }
        return list;
    }

    // Whether "keep_local" was in force at some point at or after `step`: the user's side of a
    // conflict from then on may win by the setting.
    bool local_side_may_win_after(int step) const {
        return setting_in_force_after(keep_local_since_, step);
    }

private:
    struct Entry {
        Actor actor;
        int step;
        std::optional<std::string> file;
    };

    // The other side saved the same file too (a cycle between the two saves may have failed or
    // been held before it sent the first), and the setting that discards this side was in force
    // at some point once both were saved.
    bool settled_by_setting(const Entry& entry) const {
        if (!entry.file) {
            return false;
        }
        const auto other = entry.actor == Actor::User ? Actor::Colleague : Actor::User;
        const auto saves = saves_.find({*entry.file, other});
        if (saves == saves_.end()) {
            return false;
        }
        const auto& discarding =
            entry.actor == Actor::Colleague ? keep_local_since_ : keep_remote_since_;
        return std::any_of(saves->second.begin(), saves->second.end(), [&](int step) {
            return setting_in_force_after(discarding, std::max(step, entry.step));
        });
    }
    // Whether one of `starts` was in force at some point at or after `step`.
    bool setting_in_force_after(const std::vector<int>& starts, int step) const {
        for (int start : starts) {
            const auto next = changes_.upper_bound(start);
            const int end = next == changes_.end() ? 1 << 30 : *next;
            if (end > step) {
                return true;
            }
        }
        return false;
    }

    std::map<std::string, Entry> owed_;
    std::map<std::pair<std::string, Actor>, std::vector<int>> saves_;
    std::vector<int> keep_local_since_;
    std::vector<int> keep_remote_since_;
    std::set<int> changes_;
};

} // namespace vantel::sync::simulation
