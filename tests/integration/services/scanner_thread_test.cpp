// The scanner thread over the scripted fake backend: device list rules, the scan handler's
// outcomes and files, and the thread's end when the channel closes.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "integration/database/store_fixture.hpp"
#include "services/scanner/fake_scanner_backend.hpp"
#include "services/scanner/scan_files.hpp"
#include "services/scanner/scan_pdf.hpp"
#include "services/scanner/scanner_thread.hpp"

namespace vantel::services::scanner {
namespace {

using database::testing::TempDir;

// The output of `pdfinfo` for a file (empty when it cannot read it).
std::string pdfinfo(const std::filesystem::path& pdf, const std::string& extra = "") {
    // The path sits in single quotes so the shell keeps spaces intact, which means a path must not
    // itself hold a single quote; `extra` goes in unquoted so that it can carry options. Standard
    // error is discarded, so a file that pdfinfo rejects shows up only as empty output.
    const auto command = "pdfinfo " + extra + " '" + pdf.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        // fgets always ends the buffer with a null, so each chunk can be appended as a C string; a
        // line longer than 511 characters simply arrives in several chunks.
        while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            out += buffer.data();
        }
        pclose(pipe);
    }
    return out;
}

// The value of one `pdfinfo` field ("Pages", "Title", ...), trimmed.
std::string pdf_field(const std::filesystem::path& pdf, const std::string& field) {
    // Takes the first "field:" in the output, skips the spaces after it and stops at the line end.
    // For "Pages:   1\n" the search starts at 6, the value at 9 and the newline is at 10, so one
    // character, "1", comes back. A field that is absent gives an empty string, which then fails
    // the caller's comparison.
    const auto info = pdfinfo(pdf);
    const auto at = info.find(field + ":");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = info.find_first_not_of(' ', at + field.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

// A running scanner thread over a fake backend, with the waits shrunk a hundredfold.
class ScannerThread : public ::testing::Test {
protected:
    // An empty optional and an empty vector are different cases: the first means no device list at
    // all, the second a list with nothing in it. Call stop() before starting again, because
    // assigning over a std::thread that is still joinable terminates the program.
    void start(std::optional<std::vector<FakeDevice>> devices) {
        auto backend = std::make_unique<FakeScannerBackend>(std::move(devices));
        // The raw pointer is taken before ownership moves into the thread, so tests can still read
        // the fake's log. It is valid only while the thread holds the backend, so read the log
        // before stop(), which does not reset the pointer.
        fake_ = backend.get();
        auto channel = ScannerChannel::unbounded();
        sender_.emplace(channel);
        thread_ = std::thread([channel, b = std::move(backend)]() mutable {
            run_scanner_thread(channel, std::move(b), ScanTimings{}.scaled(0.01));
        });
    }
    void stop() {
        // The sender must go before the join: the thread runs until its channel closes, so joining
        // first would wait forever. The joinable() check lets TearDown call this again after a
        // test has already stopped the thread itself.
        sender_.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void TearDown() override { stop(); }

    // Blocks until the scan is answered, and needs start() first because it dereferences the
    // sender.
    std::expected<ScanOutput, std::string> scan(const std::string& id, ScanSettings settings = {}) {
        return request_scan(*sender_, id, std::move(settings), out_dir());
    }
    std::filesystem::path out_dir() const { return dir_.path() / "scans"; }
    std::vector<std::string> files_in_out_dir() const {
        std::vector<std::string> names;
        // With the error code, a folder that does not exist yields an empty list instead of an
        // exception. Scans that fail before the folder is created depend on this.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(out_dir(), ignored)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    TempDir dir_;
    FakeScannerBackend* fake_ = nullptr;
    std::optional<ScannerSender> sender_;
    std::thread thread_;
};

FakeDevice device(std::string id, FakeDeviceScript script = {}) {
    return FakeDevice{std::move(id), "Flatbed", std::move(script)};
}

TEST_F(ScannerThread, DeviceListLeavesOutDevicesWithoutIdAndNamesTheUnnamed) {
    // A missing id and an empty id are both dropped, while a missing name is only replaced. Of the
    // four devices two are left, in their original order.
    start(std::vector<FakeDevice>{{std::nullopt, "No id", {}},
                                  {"", "Empty id", {}},
                                  {"uuid-1", std::nullopt, {}},
                                  {"uuid-2", "Office Scanner", {}}});
    const auto devices = request_devices(*sender_);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ(to_json((*devices)[0]).dump(), R"({"id":"uuid-1","name":"Unknown Scanner"})");
    EXPECT_EQ(to_json((*devices)[1]).dump(), R"({"id":"uuid-2","name":"Office Scanner"})");
}

TEST_F(ScannerThread, NoDevicesAtAllListsEmpty) {
    // Listing treats the absence of a device list as a success with no entries, whereas a scan in
    // the same state is an error.
    start(std::nullopt);
    const auto devices = request_devices(*sender_);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
}

TEST_F(ScannerThread, LetterPageAt300DpiGivesOne612By792PointPdfAndRemovesTheRawScan) {
    FakeDeviceScript script;
    // 2550 and 3300 pixels at 300 dpi are 8.5 by 11 inches, and at 72 points an inch that is 612
    // by 792. The settings ask for "a4", about 595 by 842 points, so the check also shows that the
    // page size comes from the pixels and not from the paper setting.
    script.pages = {FakePage{2550, 3300}};
    start(std::vector<FakeDevice>{device("uuid-1", script)});
    const auto output = scan("uuid-1", ScanSettings{300, "grayscale", "a4"});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->page_count, 1u);
    EXPECT_EQ(std::filesystem::path(output->file_path), out_dir() / output->file_name);
    EXPECT_TRUE(output->file_name.starts_with("Scan_") && output->file_name.ends_with(".pdf"));
    EXPECT_EQ(output->file_size, std::filesystem::file_size(output->file_path));
    EXPECT_EQ(files_in_out_dir(), std::vector<std::string>{output->file_name});
    EXPECT_EQ(pdf_field(output->file_path, "Title"), "Scanned Document");
    EXPECT_EQ(pdf_field(output->file_path, "Pages"), "1");
    EXPECT_TRUE(pdf_field(output->file_path, "Page size").starts_with("612 x 792 pts"));
    EXPECT_EQ(fake_->log().last_dpi, 300u);
    EXPECT_EQ(fake_->log().last_type, PixelDataType::Grey);
    EXPECT_EQ(fake_->log().closes, 1);
}

TEST_F(ScannerThread, FeederPagesAllGoIntoThePdfAndASecondScanNeverReplacesTheFirst) {
    FakeDeviceScript script;
    script.pages = {FakePage{600, 300}, FakePage{300, 600}, FakePage{300, 300}};
    script.reports_ready = false; // the scan goes on after the ready wait
    start(std::vector<FakeDevice>{device("adf", script)});
    const auto first = scan("adf", ScanSettings{600, "bw", "letter"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->page_count, 3u);
    EXPECT_EQ(pdf_field(first->file_path, "Pages"), "3");
    // Run straight after the first scan, so both may ask for the same file name. The colour mode
    // changes from "bw" to "color" so that the last logged pixel type can only come from this
    // second scan.
    const auto second = scan("adf", ScanSettings{600, "color", "letter"});
    ASSERT_TRUE(second) << second.error();
    // Only the two PDFs remain: no raw page file is left behind.
    EXPECT_EQ(files_in_out_dir().size(), 2u);
    EXPECT_NE(first->file_path, second->file_path);
    EXPECT_TRUE(std::filesystem::exists(first->file_path));
    EXPECT_EQ(fake_->log().last_type, PixelDataType::Rgb);
}

TEST(ScanPdf, PageSizeFollowsPixelsAndDpiAndColourModesMapExactly) {
    // Points are pixels / dpi * 72: 2550 / 300 is 8.5 inches or 612 points, and 3300 / 600 is 5.5
    // inches or 396 points.
    EXPECT_NEAR(page_points(2550, 300), 612.0F, 0.01F);
    EXPECT_NEAR(page_points(3300, 600), 396.0F, 0.01F);
    EXPECT_EQ(pixel_data_type("bw"), PixelDataType::BlackWhite);
    EXPECT_EQ(pixel_data_type("blackwhite"), PixelDataType::BlackWhite);
    EXPECT_EQ(pixel_data_type("grayscale"), PixelDataType::Grey);
    // The match is case-sensitive, so the capitalised spelling is not recognised as grey and ends
    // up as Rgb.
    EXPECT_EQ(pixel_data_type("Grayscale"), PixelDataType::Rgb);
    EXPECT_EQ(pixel_data_type("color"), PixelDataType::Rgb);
}

TEST(ScanFiles, ATakenNameGetsASuffixAndTheEarlierFileIsKept) {
    TempDir dir;
    std::ofstream(dir.path() / "Scan_20261216_101010.pdf") << "one";
    // The plain name is taken on disk, so this call gets "_2". That file exists from the moment it
    // is created, even while still open, so the next call moves on to "_3". The size of 3 bytes
    // checked below is the text "one", proving the earlier file was not truncated.
    auto b = create_new_pdf(dir.path(), "Scan_20261216_101010");
    auto c = create_new_pdf(dir.path(), "Scan_20261216_101010");
    ASSERT_TRUE(b && c);
    EXPECT_EQ(b->path().filename(), "Scan_20261216_101010_2.pdf");
    EXPECT_EQ(c->path().filename(), "Scan_20261216_101010_3.pdf");
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "Scan_20261216_101010.pdf"), 3u);
    // discard() deletes the file it created, while close() finishes it and leaves it in place.
    c->discard();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Scan_20261216_101010_3.pdf"));
    EXPECT_TRUE(b->close());
    EXPECT_TRUE(std::filesystem::exists(b->path()));
}

struct FailureRow {
    const char* what;
    FakeDeviceScript script;
    std::string device_id;
    ScanSettings settings;
    std::string error; // the whole text, or its start when it ends with ": "
    int opens;         // session opens requested
    bool closed;       // a close followed every open
    // True where the scanned page is still in the output folder after the failure, as in the rows
    // whose image cannot be decoded.
    bool raw_file_stays;
};

TEST_F(ScannerThread, EveryFailureAnswersItsTextAndLeavesTheSessionClosed) {
    const auto script = [](auto change) {
        FakeDeviceScript s;
        change(s);
        return s;
    };
    // The first three rows fail before a session is requested, hence 0 opens. 49 and 2401 are the
    // nearest values outside the accepted range of 50 to 2400.
    const std::vector<FailureRow> rows = {
        {"unknown id", {}, "other", {}, "Scanner 'other' not found", 0, true, false},
        {"dpi too low",
         {},
         "dev",
         {49, "color", "letter"},
         "Invalid scan resolution 49 dpi: must be from 50 to 2400",
         0,
         true,
         false},
        {"dpi too high",
         {},
         "dev",
         {2401, "color", "letter"},
         "Invalid scan resolution 2401 dpi: must be from 50 to 2400",
         0,
         true,
         false},
        {"open error",
         script([](auto& s) { s.open = FakeDeviceScript::Open::Error; }),
         "dev",
         {},
         "Failed to open scanner session: Device busy",
         1,
         true,
         false},
        {"open never",
         script([](auto& s) { s.open = FakeDeviceScript::Open::Never; }),
         "dev",
         {},
         "Timeout waiting for scanner session to open",
         1,
         true,
         false},
        {"open too late",
         script([](auto& s) { s.open_delay = 1.0; }),
         "dev",
         {},
         "Timeout waiting for scanner session to open",
         1,
         true,
         false},
        {"never completes",
         script([](auto& s) {
             // The file report is switched off as well, because a page that arrived before the
             // timeout would turn the failure into a shorter but successful scan.
             s.completes = false;
             s.reports_file = false;
         }),
         "dev",
         {},
         "Scan timed out after 2 minutes",
         1,
         true,
         false},
        {"scan error",
         script([](auto& s) {
             // As with the timeout, a jam is a plain failure only when no page came before it.
             s.scan_error = "Paper jam";
             s.reports_file = false;
         }),
         "dev",
         {},
         "Scan failed: Paper jam",
         1,
         true,
         false},
        {"no file",
         script([](auto& s) { s.reports_file = false; }),
         "dev",
         {},
         "Scan completed but no file URL received",
         1,
         true,
         false},
        {"not an image",
         script([](auto& s) {
             s.pages = {FakePage{0, 0, true}};
         }),
         "dev",
         {},
         "Failed to decode scanned image: ",
         1,
         true,
         true},
        // Its pixels are read only while the PDF is written: the partial PDF goes.
        {"pixel data cut short",
         script([](auto& s) {
             // The first page is good, yet the whole scan fails: a page that cannot be decoded is
             // not treated like a jam, which keeps the earlier pages.
             s.pages = {FakePage{100, 100}, FakePage{100, 100, false, true}};
         }),
         "dev",
         {},
         "Failed to decode scanned image: ",
         1,
         true,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the previous row left, since some rows keep their raw file and it would
        // spoil the folder checks of the next one.
        std::filesystem::remove_all(out_dir());
        start(std::vector<FakeDevice>{device("dev", row.script)});
        const auto result = scan(row.device_id, row.settings);
        ASSERT_FALSE(result);
        if (row.error.ends_with(": ")) {
            EXPECT_TRUE(result.error().starts_with(row.error)) << result.error();
        } else {
            EXPECT_EQ(result.error(), row.error);
        }
        const auto log = fake_->log();
        EXPECT_EQ(log.opens, row.opens);
        // Holds for opens that failed or timed out too: the session is closed even if it never
        // became usable. With 0 opens it demands 0 closes.
        EXPECT_EQ(log.closes, log.opens);
        // Only a scan that was under way and ran out of time is cancelled; a timeout while opening
        // expects no cancel.
        EXPECT_EQ(log.cancels, row.error == "Scan timed out after 2 minutes" ? 1 : 0);
        EXPECT_EQ(!files_in_out_dir().empty(), row.raw_file_stays);
        for (const auto& name : files_in_out_dir()) {
            EXPECT_FALSE(name.ends_with(".pdf")) << name;
        }
        // The thread goes on serving.
        EXPECT_TRUE(request_devices(*sender_));
        stop();
    }
}

// A batch whose later page fails or times out keeps the pages scanned before it, and says why
// it holds no more.
TEST_F(ScannerThread, ALaterPageFailureKeepsThePagesBeforeIt) {
    struct Row {
        const char* what;
        bool completes;
        std::optional<std::string> scan_error;
        std::string stopped_by;
    };
    const Row rows[] = {
        {"paper jam", true, "Paper jam", "Scan failed: Paper jam"},
        {"next page never comes", false, std::nullopt, "Scan timed out after 2 minutes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(out_dir());
        FakeDeviceScript script;
        // Both pages are delivered before the jam or the timeout takes effect, so the scan
        // succeeds with a count of 2 and the reason moves from the error to "stoppedBy".
        script.pages = {FakePage{100, 100}, FakePage{100, 100}};
        script.completes = row.completes;
        script.scan_error = row.scan_error;
        start(std::vector<FakeDevice>{device("adf", script)});
        const auto output = scan("adf");
        ASSERT_TRUE(output) << output.error();
        EXPECT_EQ(output->page_count, 2u);
        EXPECT_EQ(pdf_field(output->file_path, "Pages"), "2");
        // The empty default makes a missing key fail the comparison instead of throwing.
        EXPECT_EQ(to_json(*output).value("stoppedBy", ""), row.stopped_by);
        EXPECT_EQ(files_in_out_dir(), std::vector<std::string>{output->file_name});
        EXPECT_EQ(fake_->log().closes, 1);
        stop();
    }
}

TEST_F(ScannerThread, NoDeviceListAtAllAndAnEmptyOneFailApart) {
    start(std::nullopt);
    EXPECT_EQ(scan("x").error(), "No scanner devices available");
    stop();
    start(std::vector<FakeDevice>{});
    EXPECT_EQ(scan("x").error(), "Scanner 'x' not found");
}

TEST_F(ScannerThread, OutputFolderThatCannotBeCreatedFails) {
    start(std::vector<FakeDevice>{device("dev")});
    // A regular file now occupies the folder's path, so creating the directory must fail. It has
    // to be in place before the scan is requested.
    std::ofstream(out_dir()) << "a file where the folder should be";
    const auto result = scan("dev");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to create scans directory: ")) << result.error();
}

TEST_F(ScannerThread, EndsWhenTheLastSenderGoesAndLaterRequestsAreDisconnected) {
    start(std::vector<FakeDevice>{device("dev")});
    const auto kept = std::make_shared<ScannerChannel>();
    ScannerSender orphan(kept);
    // Closed before any request is sent, so the request is refused at once; no thread ever serves
    // this channel.
    kept->close();
    EXPECT_EQ(request_devices(orphan).error(), "Scanner thread disconnected");

    ASSERT_TRUE(request_devices(*sender_));
    // Returning from here is the real check, since a thread that did not end would leave the join
    // hanging.
    stop();
    EXPECT_FALSE(fake_ != nullptr && thread_.joinable());

    // A request left in a channel whose thread is gone gets a dropped reply.
    auto channel = ScannerChannel::unbounded();
    ScannerSender sender(channel);
    // The request blocks until its reply is settled, so it needs a thread of its own while this
    // one plays the receiver.
    std::thread late([&] {
        EXPECT_EQ(request_devices(sender).error(), "Scanner thread dropped reply channel");
    });
    // Waits until the request is queued. Closing the channel sooner would refuse the send and give
    // the "disconnected" error instead of the dropped reply.
    while (channel->size() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    channel->close();
    channel->try_recv(); // dropped unanswered
    // The lambda holds `sender` by reference, so the thread must finish before this scope ends.
    late.join();
}

} // namespace
} // namespace vantel::services::scanner
