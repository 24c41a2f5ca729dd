/*
 * Feeds repeated_downloads short hand-made lists of requests and feed reports, and checks whether
 * it complains. All cases concern one file, f1, and vary its versions, update times and the order
 * of reports and downloads. No `excused` function is passed, so each successful download counts.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "sync/simulation/repeated_downloads.hpp"

// The simulation's count of downloads owed to each version: one per update time the change feed
// reported for it, and one more for a download made before any report of it.
namespace vantel::sync::simulation {
namespace {

using namespace std::chrono_literals;
using standin::LoggedRequest;
using standin::ReportedFile;

const standin::TimePoint t0{};

// The path must match the storage pattern in repeated_downloads or the request is skipped. `seq`
// is left alone because only an `excused` function would look at it.
LoggedRequest fetch(int version, std::chrono::milliseconds at, int status = 200) {
    LoggedRequest r;
    r.method = "GET";
    r.path = "/storage/files/f1/v" + std::to_string(version);
    r.status = status;
    r.at = t0 + at;
    return r;
}
// Update times are only compared as text for being distinct, so "T1" and "T2" will do.
ReportedFile report(int version, const std::string& updated_at, std::chrono::milliseconds at) {
    return ReportedFile{"f1", version, updated_at, t0 + at};
}

struct Case {
    const char* name;
    std::vector<LoggedRequest> requests;
    std::vector<ReportedFile> reports;
    bool repeated;
};

TEST(RepeatedDownloads, OneDownloadPerReportedUpdateTime) {
    // For the edit before the first download, version 2 has one update time, plus one because 10ms
    // precedes its report at 20ms: two allowed, two made. When its report comes at 6ms, only one
    // is allowed.
    const Case cases[] = {
        {"one report, one download", {fetch(1, 10ms)}, {report(1, "T1", 5ms)}, false},
        {"one report, two downloads",
         {fetch(1, 10ms), fetch(1, 30ms)},
         {report(1, "T1", 5ms)},
         true},
        {"the same time reported twice",
         {fetch(1, 10ms), fetch(1, 30ms)},
         {report(1, "T1", 5ms), report(1, "T1", 20ms)},
         true},
        {"renamed between the downloads",
         {fetch(1, 10ms), fetch(1, 30ms)},
         {report(1, "T1", 5ms), report(1, "T2", 20ms)},
         false},
        {"a time of another version does not count",
         {fetch(2, 10ms), fetch(2, 30ms)},
         {report(1, "T1", 5ms), report(2, "T2", 6ms)},
         true},
        {"edited between the feed and the first download",
         {fetch(2, 10ms), fetch(2, 30ms)},
         {report(1, "T1", 5ms), report(2, "T2", 20ms)},
         false},
        {"never reported, downloaded twice", {fetch(1, 10ms), fetch(1, 30ms)}, {}, true},
        {"a failed download is not counted",
         {fetch(1, 10ms, 404), fetch(1, 30ms)},
         {report(1, "T1", 5ms)},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!repeated_downloads(c.requests, c.reports).empty(), c.repeated) << c.name;
    }
}

} // namespace
} // namespace vantel::sync::simulation
