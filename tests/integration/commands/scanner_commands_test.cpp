/*
 * Checks the scanner commands from device list to upload. A command passes its request over the
 * channel in state_->scanner_sender to a scanner thread, which runs either a scripted fake or
 * SANE's test device; with no channel there, the command answers that the service is not
 * available. Scans land in the `scans` folder under app_data_dir, and uploads are taken from that
 * folder. Tests that need a device start the thread themselves, and TearDown drops the sender
 * before joining it.
 */
#include "commands/scanner_commands.hpp"

#include <fstream>
#include <thread>

#include "database/connection.hpp"
#include "integration/services/intake_fixture.hpp"
#include "integration/services/sane_test_device.hpp"
#include "lib/app_state.hpp"
#include "services/scanner/fake_scanner_backend.hpp"
#include "services/scanner/scanner_thread.hpp"

namespace vantel::commands {
namespace {

namespace scanner = services::scanner;

// An AppState with a real store, the stand-in's API client and, when started, a scanner thread
// over the scripted fake.
class ScannerCommands : public services::testing::IntakeTest {
protected:
    void SetUp() override {
        IntakeTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(attach_store_and_client(*state_));
        state_->app_data_dir = dir_.path();
    }
    void TearDown() override {
        // Dropping the sender is what lets the scanner thread finish, so it must come before the
        // join. Tests that started no thread skip the join.
        state_->scanner_sender->value.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void start_scanner(std::vector<scanner::FakeDevice> devices) {
        auto channel = scanner::ScannerChannel::unbounded();
        state_->scanner_sender->value.emplace(channel);
        // The channel and devices are captured by value because the thread outlives this call.
        // Scaling by 0.01 cuts the timings to a hundredth, so a wait of 1 s would take 10 ms.
        thread_ = std::thread([channel, devices] {
            scanner::run_scanner_thread(channel,
                                        std::make_unique<scanner::FakeScannerBackend>(devices),
                                        scanner::ScanTimings{}.scaled(0.01));
        });
    }
    // A scanner thread over SANE (its `test` device) with the given scan limit.
    void start_sane_scanner(double scan_timeout) {
        auto channel = scanner::ScannerChannel::unbounded();
        state_->scanner_sender->value.emplace(channel);
        thread_ = std::thread([channel, scan_timeout] {
            scanner::run_scanner_thread(channel, scanner::make_system_backend(),
                                        scanner::testing::quick_timings(scan_timeout));
        });
    }
    std::filesystem::path scans_file(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(dir_.path() / "scans");
        const auto path = dir_.path() / "scans" / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::shared_ptr<lib::AppState> state_ = std::make_shared<lib::AppState>();
    std::thread thread_;
};

TEST_F(ScannerCommands, WithoutAScannerThreadBothDeviceCommandsAnswerNotAvailable) {
    // No start function was called, so the sender slot is empty and both commands must answer at
    // once instead of waiting for a reply.
    EXPECT_EQ(scanner_list_devices(*state_).error(), "Scanner service not available");
    EXPECT_EQ(scanner_scan_document(*state_, {"dev", {}}).error(), "Scanner service not available");
}

TEST_F(ScannerCommands, ListAndScanIntoTheScansFolder) {
    start_scanner({{"uuid-1", "Desk Scanner", {}}});
    EXPECT_EQ(scanner_list_devices(*state_)->dump(), R"([{"id":"uuid-1","name":"Desk Scanner"}])");
    const auto answer = scanner_scan_document(*state_, {"uuid-1", {}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("pageCount"), 1);
    // The file name is chosen by the scan, so the path is checked against the name in the same
    // answer: it must be that name directly in the scans folder.
    EXPECT_EQ(answer->at("filePath"),
              (dir_.path() / "scans" / answer->at("fileName").get<std::string>()).string());
    EXPECT_EQ(scanner_scan_document(*state_, {"gone", {}}).error(), "Scanner 'gone' not found");
}

// A list asked for while a slow scan runs is answered while that scan still runs.
TEST_F(ScannerCommands, TheDeviceListIsAnsweredWhileAScanRuns) {
    // Set before the scanner thread starts, so the device is already slow when it is first listed
    // and opened.
    scanner::testing::configure_test_device(scanner::testing::kSlowTestDevice);
    start_sane_scanner(10.0);
    const auto devices = scanner_list_devices(*state_);
    ASSERT_TRUE(devices && !devices->empty());
    const auto device = devices->at(0).at("id").get<std::string>();

    // Atomic because it is read while the scan's thread may be writing it. `scanned` needs no such
    // care, as it is read only after the join.
    std::atomic<bool> scan_answered = false;
    CommandResult scanned = std::unexpected(std::string("not run"));
    std::thread scan([&] {
        scanned = scanner_scan_document(*state_, {device, {600, "color", "a4"}});
        scan_answered = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the scan is under way
    const auto during_scan = scanner_list_devices(*state_);
    // Read right after the list came back. After the join the flag would be true in any case and
    // would prove nothing.
    const bool scan_still_running = !scan_answered;
    // The join and the second configure_test_device call come before the assertions. A failed
    // ASSERT leaves the function at once, which would destroy a joinable thread and skip the
    // device call.
    scan.join();
    scanner::testing::configure_test_device("");

    ASSERT_TRUE(during_scan) << during_scan.error();
    EXPECT_EQ(during_scan->dump(), devices->dump());
    EXPECT_TRUE(scan_still_running) << "the list was answered only after the scan ended";
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(), "Scan timed out after 2 minutes");
}

TEST_F(ScannerCommands, StoredDpiParsesWithDefaultsForAnythingElse) {
    // Anything that is not a whole number in the accepted range becomes 300. A leading plus is
    // allowed but not alone, and a leading space is not. 50 and 1200 pass, 0 and 2401 do not, and
    // 4294967596 is beyond 32 bits.
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> rows = {
        {std::nullopt, 300}, {"abc", 300}, {"", 300},     {"12.5", 300},       {"+600", 600},
        {"1200", 1200},      {"0", 300},   {"-1", 300},   {"4294967596", 300}, {"2401", 300},
        {"50", 50},          {"+", 300},   {" 600", 300},
    };
    for (const auto& [stored, dpi] : rows) {
        EXPECT_EQ(parse_stored_dpi(stored), dpi) << stored.value_or("(absent)");
    }
}

TEST_F(ScannerCommands, SettingsDefaultThenRoundTrip) {
    // Nothing has been saved yet, so these are the defaults. Comparing the dump also fixes the key
    // order.
    EXPECT_EQ(scanner_get_settings(*state_->db)->dump(),
              R"({"dpi":300,"colorMode":"color","paperSize":"letter"})");
    ASSERT_TRUE(scanner_save_settings(*state_->db, {600, "grayscale", "a4"}));
    EXPECT_EQ(state_->db->get_setting_or("scanner_dpi", ""), "600");
    EXPECT_EQ(scanner_get_settings(*state_->db)->dump(),
              R"({"dpi":600,"colorMode":"grayscale","paperSize":"a4"})");
}

TEST_F(ScannerCommands, UploadSendsTheOwnerAndDeletesTheScan) {
    const auto acme = server_.add_business("Acme");
    const auto path = scans_file("Scan_1.pdf", "%PDF-1.4 scan");
    const auto answer =
        scanner_upload_file(*state_, {path.string(), "Scan_1.pdf", acme, "business", std::nullopt});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("success"), true);
    EXPECT_EQ(only_body("POST", "/files/upload-url$").at("companyId"), acme);
    EXPECT_EQ(only_body("POST", "/files/upload-url$").at("mimeType"), "application/pdf");
    // No setting asks for the deletion here, unlike with print uploads: a scan is removed once it
    // has been uploaded.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ScannerCommands, UploadOfAMissingOrOutsideFileSendsNothingAndKeepsFiles) {
    // The folder is created so that the file is the only thing missing and the error is about
    // reading it.
    std::filesystem::create_directories(dir_.path() / "scans");
    const auto missing = scanner_upload_file(
        *state_, {(dir_.path() / "scans" / "gone.pdf").string(), "gone.pdf", {}, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to read file metadata: ")) << missing.error();
    const auto outside = write_file("mine.pdf", "%PDF");
    EXPECT_FALSE(scanner_upload_file(*state_, {outside.string(), "mine.pdf", {}, {}, {}}));
    // A successful upload deletes its file, so the user's own file still being there matters as
    // much as the refusal.
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(server_.requests("POST", "/files/upload-url$").empty());
}

} // namespace
} // namespace vantel::commands
