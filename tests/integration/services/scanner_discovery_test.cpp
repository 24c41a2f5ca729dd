// Listing scanners from another process: the list written between the processes, and what the
// lister makes of a listing process that fails, prints something else or never ends.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/process_tools.hpp"
#include "services/scanner/scanner_discovery.hpp"

namespace vantel::services::scanner {
namespace {

using namespace std::chrono_literals;

bool same(const std::vector<BrowsedDevice>& a, const std::vector<BrowsedDevice>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name) {
            return false;
        }
    }
    return true;
}

TEST(ScannerDiscovery, DeviceListTextRoundTripsAndRejectsOtherShapes) {
    const std::vector<BrowsedDevice> devices{
        {"escl:https://10.0.0.7:443", "HP Color LaserJet"},
        {"test:0", std::nullopt},
        {std::nullopt, "Épson \"GT\"\n"},
    };
    const auto back = parse_device_list(device_list_text(devices));
    ASSERT_TRUE(back);
    EXPECT_TRUE(same(*back, devices));
    EXPECT_TRUE(parse_device_list("[]\n") && parse_device_list("[]\n")->empty());

    // Bytes that are not UTF-8 are replaced, never a failure.
    const auto replaced = parse_device_list(device_list_text({{"dev\xff", "name"}}));
    ASSERT_TRUE(replaced);
    ASSERT_EQ(replaced->size(), 1u);
    EXPECT_EQ((*replaced)[0].id, "dev\xEF\xBF\xBD");

    for (const char* text : {"", "{}", "[1]", R"([{"id": 7}])", R"([{"id": "a"})", "not json"}) {
        EXPECT_FALSE(parse_device_list(text)) << text;
    }
}

// The lister over a shell script standing in for the listing process.
std::optional<std::vector<BrowsedDevice>> list_with(const std::string& script,
                                                    std::chrono::milliseconds timeout = 10s) {
    return process_lister("/bin/sh", {"-c", script}, timeout)();
}

TEST(ScannerDiscovery, ProcessListerReadsTheListOnlyFromAProcessThatSucceeded) {
    const auto listed = list_with(R"(echo '[{"id":"test:0","name":"Noname frontend-tester"}]')");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].id, "test:0");
    EXPECT_EQ((*listed)[0].name, "Noname frontend-tester");

    // Noise on standard error does not matter; a failed exit or an unreadable list does.
    EXPECT_TRUE(list_with("echo noise >&2; echo '[]'"));
    EXPECT_FALSE(list_with(R"(echo '[{"id":"test:0","name":"x"}]'; exit 1)"));
    EXPECT_FALSE(list_with("echo 'Scanning...'"));
    EXPECT_FALSE(list_with("kill -9 $$"));
    EXPECT_FALSE(process_lister("/nonexistent/vantel-desktop", {})());
}

TEST(ScannerDiscovery, ProcessListerKillsAListingProcessThatNeverEnds) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(list_with("echo '[]'; exec sleep 30", 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    const auto run = platform::run_for_output("/bin/sh", {"-c", "echo $$; exec sleep 30"}, 300ms);
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("did not finish within 0.3 s"), std::string::npos) << run.error();
}

TEST(ScannerDiscovery, ListingProcessGetsNoOtherDescriptorOfTheApplication) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0); // without close-on-exec, as a library might leave one
    const auto run =
        platform::run_for_output("/bin/sh",
                                 {"-c", "if [ -e /proc/self/fd/" + std::to_string(fds[1]) +
                                            " ]; then echo passed; else echo closed; fi"},
                                 10s);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_status, 0);
    EXPECT_EQ(run->standard_output, "closed\n");
}

} // namespace
} // namespace vantel::services::scanner
