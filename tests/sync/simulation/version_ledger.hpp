#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Which saved versions must still exist at the end of a history. Every write of the simulation
// has its own bytes, so a version is its content. A version stops being owed when the actor
// who saved it replaced or deleted it, or when an explicit choice gave it up ("keep_local"
// gives up the service's version, "keep_remote" the local one; a conflict setting in force since
// the version was saved may give it up too).
namespace vantel::sync::simulation {

enum class Actor { User, Colleague };

class VersionLedger {
public:
    void saved(const std::string& content, Actor actor, int step) {
        owed_[content] = Entry{actor, step};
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

    // The versions owed, leaving out those an automatic choice may have given up.
    std::vector<std::string> owed() const {
        std::vector<std::string> list;
        for (const auto& [content, entry] : owed_) {
            const auto& excusing =
                entry.actor == Actor::Colleague ? keep_local_since_ : keep_remote_since_;
            if (!setting_in_force_after(excusing, entry.step)) {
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
    };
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
    std::vector<int> keep_local_since_;
    std::vector<int> keep_remote_since_;
    std::set<int> changes_;
};

} // namespace vantel::sync::simulation
