// The scanner thread over SANE's `test` device, found through a private configuration folder.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "integration/database/store_fixture.hpp"
#include "integration/services/pdf_images.hpp"
#include "integration/services/sane_test_device.hpp"
#include "integration/services/scripted_sane.hpp"
#include "services/scanner/helper_lister.hpp"
#include "services/scanner/sane_scanner_backend.hpp"
#include "services/scanner/scanner_discovery.hpp"
#include "services/scanner/scanner_quit.hpp"
#include "services/scanner/scanner_thread.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::services::scanner {
namespace {

using database::testing::TempDir;
using testing::configure_test_device;
using testing::SaneScanner;
using testing::ScriptedSane;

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

// pdfinfo's report of a PDF.
std::string pdf_info(const std::string& path) {
    std::string info;
    const auto command = "pdfinfo '" + path + "' 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            info += buffer.data();
        }
        pclose(pipe);
    }
    return info;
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

// A device that rounds the resolution (this one to steps of 100 dpi) scans 150 dpi at 200: the
// page is sized from the 200 dpi it used. It offers no line-art mode, which is said.
TEST(ScannerSane, PagesAreSizedFromTheResolutionTheDeviceUsed) {
    configure_test_device("resolution_min 100.0\nresolution_max 1200.0\nresolution_quant 100.0\n"
                          "br_x 80.0\nbr_y 100.0\n");
    TempDir dir;
    vantel::testing::LogCapture logs;
    std::expected<ScanOutput, std::string> output = std::unexpected(std::string("no device"));
    {
        SaneScanner scanner;
        output = request_scan(scanner.sender(), scanner.first_device(),
                              ScanSettings{150, "bw", "a4"}, dir.path() / "scans");
    }
    configure_test_device("");
    ASSERT_TRUE(output) << output.error();
    const auto info = pdf_info(output->file_path);
    std::smatch size;
    ASSERT_TRUE(
        std::regex_search(info, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")))
        << info;
    // 80 x 100 mm is 226.8 x 283.5 points; sized at 150 dpi it would be a third larger.
    EXPECT_NEAR(std::stod(size[1]), 226.8, 2.0) << info;
    EXPECT_NEAR(std::stod(size[2]), 283.5, 2.0) << info;
    EXPECT_TRUE(logs.contains("The scanner scans in Gray mode; Lineart was asked for"));
    EXPECT_EQ(to_json(*output).value("usedColorMode", ""), "grayscale");
}

// A slowed device (a pause after every block of data) would take far longer than the scan
// limit: the scan is cancelled when the limit passes, and the device list is answered while
// the scan runs.
TEST(ScannerSane, AScanPastItsLimitIsCancelledAndTheListIsAnsweredMeanwhile) {
    configure_test_device(testing::kSlowTestDevice);
    TempDir dir;
    using Clock = std::chrono::steady_clock;
    std::expected<ScanOutput, std::string> output = std::unexpected(std::string("not run"));
    std::optional<Clock::duration> scan_took;
    std::atomic<bool> scan_answered = false;
    bool listed_during_scan = false;
    {
        SaneScanner scanner(3.0);
        const auto device = scanner.first_device();
        ASSERT_FALSE(device.empty());
        std::thread scan([&] {
            const auto started = Clock::now();
            output = request_scan(scanner.sender(), device, ScanSettings{600, "color", "a4"},
                                  dir.path() / "scans");
            scan_took = Clock::now() - started;
            scan_answered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the scan is under way
        const auto listed = request_devices(scanner.sender());
        listed_during_scan = !scan_answered;
        EXPECT_TRUE(listed && !listed->empty());
        scan.join();
    }
    configure_test_device("");
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), "Scan timed out after 2 minutes");
    EXPECT_TRUE(listed_during_scan) << "the list was answered only after the scan ended";
    ASSERT_TRUE(scan_took);
    // The whole scan would take about 40 s; the cancel ends it soon after the 3 s limit.
    EXPECT_LT(*scan_took, std::chrono::seconds(30));
}

// The test device's feeder holds ten pages: all of them go into one PDF.
TEST(ScannerSane, AFeederScanPutsEveryPageInOnePdf) {
    TempDir dir;
    std::expected<ScanOutput, std::string> output = std::unexpected(std::string("no device"));
    {
        SaneScanner scanner;
        ScanSettings settings{75, "color", "a4"};
        settings.use_feeder = true;
        output =
            request_scan(scanner.sender(), scanner.first_device(), settings, dir.path() / "scans");
    }
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->page_count, 10u);
    const auto info = pdf_info(output->file_path);
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+10\n)"))) << info;
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(dir.path() / "scans")) {
        ++left;
    }
    EXPECT_EQ(left, 1u); // the PDF alone: every page image is removed
}

// The pixels of the first image of a PDF (8-bit RGB rows, as pdfimages gives them back).
std::vector<unsigned char> first_image_pixels(const std::string& pdf,
                                              const std::filesystem::path& dir) {
    std::vector<unsigned char> pixels;
    const auto images = testing::pdf_images(pdf, dir);
    if (!images.empty()) {
        GdkPixbuf* image = images.front();
        const int row_bytes = gdk_pixbuf_get_width(image) * gdk_pixbuf_get_n_channels(image);
        for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
            const guchar* row = gdk_pixbuf_get_pixels(image) +
                                static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(image);
            pixels.insert(pixels.end(), row, row + row_bytes);
        }
    }
    for (GdkPixbuf* image : images) {
        g_object_unref(image);
    }
    return pixels;
}

// The device's data is put together line by line as it arrives: reads that end in the middle of
// a line (here 1,000 bytes at a time) give the very page that whole reads give.
TEST(ScannerSane, ReadsThatSplitLinesGiveTheSamePage) {
    TempDir dir;
    for (const char* mode : {"color", "grayscale"}) {
        SCOPED_TRACE(mode);
        std::vector<unsigned char> pages[2];
        for (int split = 0; split < 2; ++split) {
            configure_test_device(std::string("test-picture \"Color pattern\"\n") +
                                  (split ? "read-limit true\nread-limit-size 1000\n" : ""));
            std::expected<ScanOutput, std::string> output =
                std::unexpected(std::string("no device"));
            {
                SaneScanner scanner;
                output = request_scan(scanner.sender(), scanner.first_device(),
                                      ScanSettings{75, mode, "a4"}, dir.path() / "scans");
            }
            ASSERT_TRUE(output) << output.error();
            pages[split] = first_image_pixels(output->file_path, dir.path());
        }
        // 80 x 100 mm at 75 dpi, in colour.
        EXPECT_EQ(pages[0].size(), 236u * 295u * 3u);
        EXPECT_TRUE(pages[0] == pages[1]);
    }
    configure_test_device("");
}

// The page files in a folder.
std::vector<std::string> scan_pages_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().starts_with(kScanPageName)) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// A small grey scan of every page of the feeder.
ScanSettings feeder_scan() {
    ScanSettings settings{75, "grayscale", "a4"};
    settings.use_feeder = true;
    return settings;
}

// A scan retried while the device answers that it is still busy; nothing else is retried.
std::expected<ScanOutput, std::string> scan_when_free(ScannerSender& sender,
                                                      const std::string& device,
                                                      const std::filesystem::path& folder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        auto output = request_scan(sender, device, ScanSettings{75, "grayscale", "a4"}, folder);
        if (output || output.error().find(kDeviceBusy) == std::string::npos ||
            std::chrono::steady_clock::now() > until) {
            return output;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The limit is per page: a feeder batch that takes longer than the limit (ten pages of about
// half a second each, with a pause of 100 ms before each block of data), page by page well
// within it, keeps every page.
TEST(ScannerSane, TheLimitIsPerPageSoALongFeederBatchKeepsEveryPage) {
    configure_test_device("read-delay true\nread-delay-duration 100000\n");
    TempDir dir;
    std::expected<ScanOutput, std::string> output = std::unexpected(std::string("no device"));
    {
        SaneScanner scanner(2.5);
        ScanSettings settings{150, "grayscale", "a4"};
        settings.use_feeder = true;
        output =
            request_scan(scanner.sender(), scanner.first_device(), settings, dir.path() / "scans");
    }
    configure_test_device("");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->page_count, 10u);
    EXPECT_FALSE(output->stopped_by) << *output->stopped_by;
}

// A feeder scan that times out ends the device's work: no later page is started or left in the
// scans folder, and the device scans again within seconds.
TEST(ScannerSane, ATimedOutFeederScanEndsTheDevicesWork) {
    ScriptedSane sane;
    sane.feed(100, std::chrono::seconds(1));
    TempDir dir;
    const auto folder = dir.path() / "scans";
    SaneScanner scanner(0.2);
    const auto device = scanner.device(0);
    ASSERT_EQ(device, "scripted:0");
    const auto timed_out = request_scan(scanner.sender(), device, feeder_scan(), folder);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Scan timed out after 2 minutes");
    sane.feed(100, std::chrono::milliseconds(0)); // the rest of the feeder would come quickly

    const auto again = scan_when_free(scanner.sender(), device, folder);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->page_count, 1u);
    EXPECT_EQ(sane.read(&testing::SaneScript::starts), 2)
        << "the feeder went on after the time-out";
    EXPECT_TRUE(scan_pages_in(folder).empty());
    EXPECT_EQ(sane.read(&testing::SaneScript::closes), sane.read(&testing::SaneScript::opens));
}

// A device whose open stalls in the driver holds only itself: another device scans meanwhile,
// and a new scan of the stalled one is told that it is busy.
TEST(ScannerSane, AStalledOpenHoldsOnlyItsOwnDevice) {
    ScriptedSane sane;
    TempDir dir;
    const auto folder = dir.path() / "scans";
    {
        SaneScanner scanner(5.0, 1.0);
        ASSERT_EQ(scanner.device(2), "stall:0");
        const auto stalled = request_scan(scanner.sender(), "stall:0", {}, folder);
        ASSERT_FALSE(stalled);
        EXPECT_EQ(stalled.error(), "Timeout waiting for scanner session to open");

        const auto other = request_scan(scanner.sender(), "scripted:1",
                                        ScanSettings{75, "grayscale", "a4"}, folder);
        EXPECT_TRUE(other) << other.error();
        const auto busy = request_scan(scanner.sender(), "stall:0", {}, folder);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error(), fmt::format("Failed to open scanner session: {}", kDeviceBusy));
        sane.release();
    }
}

// At quit the scan under way is cancelled, its device closed and its page files removed; page
// files a killed process left are removed when the scanner thread starts again.
TEST(ScannerSane, QuitEndsTheScanAndRemovesItsPagesAndTheNextStartRemovesLeftovers) {
    ScriptedSane sane;
    sane.feed(1000, std::chrono::milliseconds(100));
    TempDir dir;
    const auto folder = dir.path() / "scans";
    {
        SaneScanner scanner(30.0);
        const auto device = scanner.device(0);
        std::thread scan(
            [&] { (void)request_scan(scanner.sender(), device, feeder_scan(), folder); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scan_pages_in(folder).size() < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(scan_pages_in(folder).size(), 2u);
        end_scanner_work_at_quit();
        EXPECT_TRUE(scan_pages_in(folder).empty());
        EXPECT_EQ(sane.read(&testing::SaneScript::closes), sane.read(&testing::SaneScript::opens));
        scan.join();
    }

    // What a killed process left: page files go, the user's PDF and a link stay.
    std::ofstream(folder / "scan_temp.png") << "page";
    std::ofstream(folder / "scan_temp-2.png") << "page";
    std::ofstream(folder / "Scan_20261218_101010.pdf") << "%PDF";
    std::ofstream(dir.path() / "mine.png") << "mine";
    std::filesystem::create_symlink(dir.path() / "mine.png", folder / "scan_temp-3.png");
    auto channel = ScannerChannel::unbounded();
    std::optional<ScannerSender> sender(std::in_place, channel);
    std::thread thread([channel, folder] {
        run_scanner_thread(
            channel, [] { return std::optional<std::vector<BrowsedDevice>>{}; }, folder);
    });
    EXPECT_TRUE(request_devices(*sender));
    sender.reset();
    thread.join();
    EXPECT_EQ(scan_pages_in(folder), std::vector<std::string>{"scan_temp-3.png"});
    EXPECT_TRUE(std::filesystem::exists(folder / "Scan_20261218_101010.pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "mine.png"));
}

// A page beyond the bound is refused before the device starts, naming the resolution to choose.
TEST(ScannerSane, APageBeyondTheBoundIsRefusedBeforeItIsScanned) {
    TempDir dir;
    auto channel = ScannerChannel::unbounded();
    std::optional<ScannerSender> sender(std::in_place, channel);
    std::thread thread([channel] {
        run_scanner_thread(channel,
                           std::make_unique<SaneScannerBackend>(list_sane_devices, 1024 * 1024),
                           testing::quick_timings());
    });
    const auto devices = request_devices(*sender);
    ASSERT_TRUE(devices && !devices->empty());
    // 80 x 100 mm in colour at 300 dpi: 945 x 1181 pixels, 3.2 MB.
    const auto refused = request_scan(*sender, (*devices)[0].id, ScanSettings{300, "color", "a4"},
                                      dir.path() / "scans");
    const auto fitting = request_scan(*sender, (*devices)[0].id, ScanSettings{150, "color", "a4"},
                                      dir.path() / "scans");
    sender.reset();
    thread.join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Scan failed: A page at 300 dpi would take 3 MB, more than the 1 "
                               "MB a page may take; choose 150 dpi or less");
    EXPECT_TRUE(scan_pages_in(dir.path() / "scans").empty());
    EXPECT_TRUE(fitting) << fitting.error();
}

// The children of this process running the resident lister.
std::vector<pid_t> lister_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(vantel-scanner-") == std::string::npos) {
            continue;
        }
        const auto after_name = line.substr(line.rfind(')') + 2);
        std::istringstream fields(after_name);
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state != "Z") {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

// Listing runs in the SANE-only helper: SANE's back-ends never load in this process, and no
// helper is left behind after a pass.
TEST(ScannerSane, TheHelperListsAndEndsWithEveryPass) {
    const auto list = helper_lister(VANTEL_SCANNER_LISTER, std::chrono::seconds(30));
    const auto first = list();
    EXPECT_TRUE(lister_processes().empty());
    const auto second = list();
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(first->empty());
    EXPECT_TRUE((*first)[0].id && (*first)[0].id->starts_with("test:"));
    EXPECT_EQ(second->size(), first->size());
    EXPECT_TRUE(lister_processes().empty());
    EXPECT_FALSE(sane_backend_loaded());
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
