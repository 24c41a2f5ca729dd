// The scanner thread over SANE's `test` device, found through a private configuration folder.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "integration/database/store_fixture.hpp"
#include "services/scanner/scanner_discovery.hpp"
#include "services/scanner/scanner_thread.hpp"

namespace vantel::services::scanner {
namespace {

using database::testing::TempDir;

// SANE reads its configuration folder once per process, so the private one that lists only the
// `test` device is set before any test runs (set-up tests start scanner threads too).
const std::filesystem::path kSaneConfig = [] {
    const auto config =
        std::filesystem::temp_directory_path() / ("vantel-sane-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    std::ofstream(config / "dll.conf") << "test\n";
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    return config;
}();

// Whether one of SANE's back-end modules is loaded in this process.
bool sane_backend_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libsane-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The back-ends are loaded for discovery and for a scan, and unloaded once either is over.
TEST(ScannerSane, TestDeviceIsListedAndScansToAPdfThatPdfinfoReads) {
    TempDir dir;

    auto channel = ScannerChannel::unbounded();
    std::optional<ScannerSender> sender(std::in_place, channel);
    std::thread thread([channel] {
        run_scanner_thread(channel, make_system_backend(), ScanTimings{}.scaled(0.1));
    });
    const auto devices = request_devices(*sender);
    const bool loaded_after_discovery = sane_backend_loaded();
    std::expected<ScanOutput, std::string> output = std::unexpected(std::string("no device"));
    if (devices && !devices->empty()) {
        output = request_scan(*sender, (*devices)[0].id, ScanSettings{75, "color", "a4"},
                              dir.path() / "scans");
    }
    const bool loaded_after_scan = sane_backend_loaded();
    const auto devices_after_scan = request_devices(*sender);
    sender.reset();
    thread.join();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_FALSE(devices->empty());
    EXPECT_TRUE((*devices)[0].id.starts_with("test:")) << (*devices)[0].id;
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->page_count, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "scans" / "scan_temp.png"));
    EXPECT_FALSE(loaded_after_discovery);
    EXPECT_FALSE(loaded_after_scan);
    ASSERT_TRUE(devices_after_scan) << devices_after_scan.error();
    EXPECT_EQ(devices_after_scan->size(), devices->size());

    std::string info;
    const auto command = "pdfinfo '" + output->file_path + "' 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            info += buffer.data();
        }
        EXPECT_EQ(pclose(pipe), 0) << info;
    }
    EXPECT_NE(info.find("Scanned Document"), std::string::npos) << info;
}

// What the listing process does: the list on standard output, readable by the lister, and SANE
// closed again.
TEST(ScannerSane, ListingProcessPrintsTheTestDevice) {
    TempDir dir;
    const auto listed_path = dir.path() / "listed.json";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(listed_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    const int status = print_device_list();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    EXPECT_EQ(status, 0);
    std::ifstream in(listed_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto devices = parse_device_list(text);
    ASSERT_TRUE(devices) << text;
    ASSERT_FALSE(devices->empty());
    EXPECT_TRUE((*devices)[0].id && (*devices)[0].id->starts_with("test:")) << text;
    EXPECT_FALSE(sane_backend_loaded());
}

} // namespace
} // namespace vantel::services::scanner
