#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "standin/standin_types.hpp"
#include "sync/simulation/excuses.hpp"

// Which bytes were sent to storage more often than a sound engine sends them: each save once,
// unless the file was moved (a move may reach the service as a delete and an add of the same
// bytes) or the send before it was lost (a failed call or a disruption between the two).
namespace vantel::sync::simulation {

inline std::vector<std::string>
repeated_uploads(const std::vector<standin::LoggedRequest>& requests, const Excuses& excuses) {
    std::map<std::string, std::vector<std::uint64_t>> sent; // bytes -> request numbers
    for (const auto& r : requests) {
        if (r.method == "PUT" && r.path.starts_with("/storage/uploads/") && r.status >= 200 &&
            r.status < 300) {
            sent[r.body].push_back(r.seq);
        }
    }
    std::vector<std::string> failures;
    for (const auto& [body, seqs] : sent) {
        if (seqs.size() < 2 || excuses.moved_contents.contains(body) ||
            excuses.copied_contents.contains(body)) {
            continue;
        }
        for (std::size_t i = 1; i < seqs.size(); ++i) {
            if (!excuses.disrupted_between(requests, seqs[i - 1], seqs[i])) {
                failures.push_back(fmt::format("uploaded {} times (request {} repeats {} with "
                                               "nothing lost between): {}",
                                               seqs.size(), seqs[i], seqs[i - 1], body));
                break;
            }
        }
    }
    return failures;
}

} // namespace vantel::sync::simulation
