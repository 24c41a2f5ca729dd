#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "standin/standin_types.hpp"

// Which versions were downloaded more often than a sound engine may download them.
//
// The change feed tells the engine only a file's size and update time. A rename or a move (a
// colleague's, or this device's own) gives the file a new update time with the same size, which
// the engine cannot tell from an edit of the same size: it must fetch the file again. So each
// version is owed at most one download per update time the feed reported while the file held
// that version, plus one when its first download came before any such report (the engine acted
// on an older report: the colleague's edit landed between the feed and the download). A download
// that `excused` says was repeated after the one before it was lost (a failed call, a crash
// between the two request numbers) is not counted.
namespace vantel::sync::simulation {

inline std::vector<std::string>
repeated_downloads(const std::vector<standin::LoggedRequest>& requests,
                   const std::vector<standin::ReportedFile>& reports,
                   const std::function<bool(std::uint64_t, std::uint64_t)>& excused = {}) {
    using Version = std::pair<std::string, int>; // file id, version
    struct Downloads {
        int count = 0;
        standin::TimePoint first;
        std::uint64_t last_seq = 0;
    };
    static const std::regex kStorageKey{"^/storage/files/([^/]+)/v([0-9]+)$"};
    std::map<Version, Downloads> downloads;
    for (const auto& r : requests) {
        std::smatch key;
        if (r.method != "GET" || r.status < 200 || r.status > 299 ||
            !std::regex_match(r.path, key, kStorageKey)) {
            continue;
        }
        auto& d = downloads[{key[1].str(), std::stoi(key[2].str())}];
        if (d.count == 0) {
            d.first = r.at;
        }
        if (d.count == 0 || !excused || !excused(d.last_seq, r.seq)) {
            ++d.count;
        }
        d.last_seq = r.seq;
    }
    std::map<Version, std::set<std::string>> update_times;
    std::map<Version, standin::TimePoint> first_report;
    for (const auto& report : reports) {
        const Version version{report.file_id, report.version};
        update_times[version].insert(report.updated_at);
        first_report.try_emplace(version, report.reported_at);
    }
    std::vector<std::string> failures;
    for (const auto& [version, d] : downloads) {
        const auto times = update_times[version].size();
        const auto reported = first_report.find(version);
        const bool before_any_report = reported == first_report.end() || d.first < reported->second;
        const auto allowed = static_cast<int>(times) + (before_any_report ? 1 : 0);
        if (d.count > allowed) {
            failures.push_back(fmt::format(
                "downloaded {} times: /storage/files/{}/v{} ({} update times reported for it)",
                d.count, version.first, version.second, times));
        }
    }
    return failures;
}

} // namespace vantel::sync::simulation
