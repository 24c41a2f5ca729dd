/*
 * Runs a print watcher over a real temporary folder and checks which files it reports on its
 * channel, when, and with what details. The fixture starts the watcher before a test body runs;
 * the test then changes the folder and reads the channel with a time limit, so a missing record
 * shows as an expired wait, not a hang. Reports come only after a file is closed and a delay has
 * passed, so the waits have to stay longer than that delay. The last two tests need no fixture:
 * one makes the start fail, the other checks the name rule.
 */
#include "services/print_watcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "unit/lib/log_capture.hpp"

namespace vantel::services {
namespace {

using namespace std::chrono_literals;
using vantel::testing::LogCapture;
using vantel::testing::TempDir;

class PrintFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = (dir_.path() / "Print to Vantel").string();
        // Nothing in the fixture creates the folder: writes work only because a successful start
        // has made it.
        ASSERT_TRUE(watcher_.start(channel_)) << "start";
    }

    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // `write` returns.
        std::ofstream(std::filesystem::path(folder_) / name, std::ios::binary) << content;
    }

    // Everything announced until `quiet` passes without a new record.
    std::vector<DetectedPdf> announced(std::chrono::milliseconds quiet = 1200ms) {
        std::vector<DetectedPdf> all;
        // The wait starts afresh after each record; a `quiet` shorter than the watcher's delay
        // would miss files still pending.
        while (auto pdf = channel_->recv_for(quiet)) {
            all.push_back(std::move(*pdf));
        }
        return all;
    }

    TempDir dir_;
    std::string folder_;
    std::shared_ptr<DetectedPdfChannel> channel_ = print_event_channel();
    std::shared_ptr<DetectedPdfLedger> ledger_ = std::make_shared<DetectedPdfLedger>();
    // Declared last because it uses `dir_` and `ledger_`, and so destroyed first, while the folder
    // still exists.
    PrintWatcher watcher_{(dir_.path() / "Print to Vantel").string(), ledger_};
};

TEST_F(PrintFolder, AnnouncesANewPdfOnceWithItsFourKeys) {
    // Taken before the write, so the measured time cannot come out shorter than the real delay.
    const auto before = std::chrono::steady_clock::now();
    write("Invoice.PDF", "%PDF-1.4 body");
    const auto first = channel_->recv_for(3s);
    ASSERT_TRUE(first);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 450ms); // not before the delay
    EXPECT_EQ(first->name, "Invoice.PDF");
    EXPECT_EQ(first->path, folder_ + "/Invoice.PDF");
    EXPECT_EQ(first->size, 13u);
    EXPECT_TRUE(first->detected_at.ends_with("+00:00")) << first->detected_at;
    const auto json = to_json(*first);
    // Nine characters reach from the brace to the value's opening quote, which pins `name` as the
    // first key.
    EXPECT_EQ(json.dump().substr(0, 9), R"({"name":")");
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(ledger_->announced_size(first->path), 13u);
    EXPECT_TRUE(announced().empty()); // once
}

TEST_F(PrintFolder, OnlyCompleteRegularPdfFilesDirectlyInsideAreAnnounced) {
    write("old.pdf", "%PDF"); // taken up: created after the start
    const auto folder = std::filesystem::path(folder_);
    for (const char* name : {".pdf", ".~lock.report.pdf", "notes.pdf.tmp", "scan.pdfx", "a.txt"}) {
        write(name, "%PDF");
    }
    write("empty.pdf", "");
    std::filesystem::create_directory(folder / "sub");
    std::ofstream(folder / "sub" / "inner.pdf") << "%PDF";
    // The folder, link and pipe have acceptable names, so only their kind can rule them out.
    std::filesystem::create_directory(folder / "x.pdf");
    std::filesystem::create_symlink(folder / "old.pdf", folder / "link.pdf");
    ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
    std::ofstream(dir_.path() / "outside.pdf") << "%PDF";
    // Written and closed outside, then renamed in: no writer ever closes it inside the folder.
    std::filesystem::rename(dir_.path() / "outside.pdf", folder / "moved.pdf");
    const auto all = announced();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "old.pdf");
}

TEST_F(PrintFolder, FilesPresentAtTheStartAreNotAnnounced) {
    write("later.pdf", "%PDF");
    // Waiting for the first watcher's report ensures the file is complete before the second one
    // starts.
    ASSERT_EQ(announced().size(), 1u);
    auto channel = print_event_channel();
    PrintWatcher second(folder_);
    ASSERT_TRUE(second.start(channel));
    EXPECT_FALSE(channel->recv_for(900ms));
}

TEST_F(PrintFolder, ASlowWriterIsAnnouncedOnlyOnceItClosedTheFile) {
    const auto path = std::filesystem::path(folder_) / "long.pdf";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(::write(fd, "%PDF-part", 9), 9);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(channel_->try_recv()); // 1.2 s after its creation, still open: nothing yet
    ::close(fd);
    const auto pdf = channel_->recv_for(2s);
    ASSERT_TRUE(pdf);
    // Six writes of 9 bytes: the size is the final one, not that of an early look.
    EXPECT_EQ(pdf->size, 54u);
}

TEST_F(PrintFolder, AFileClosedShortlyBeforeTheStopIsStillAnnounced) {
    write("last.pdf", "%PDF");
    // Shorter than the delay, so the report is still pending when the stop comes.
    std::this_thread::sleep_for(100ms);
    LogCapture logs;
    watcher_.stop();
    EXPECT_FALSE(watcher_.running());
    EXPECT_TRUE(logs.contains("Print watcher stopped: " + folder_));
    write("after.pdf", "%PDF");
    const auto all = announced();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "last.pdf");
    EXPECT_TRUE(channel_->closed()); // the stream ends once the last report is out
}

TEST(PrintWatcherStart, FailuresAnswerTheirTextAndCloseTheChannel) {
    TempDir dir;
    std::ofstream(dir.path() / "blocker") << "x";
    struct Case {
        std::filesystem::path folder;
        std::string expected;
    };
    // `blocker` is a regular file: no folder can be made below it, and it cannot itself be watched
    // as one.
    const Case cases[] = {
        {dir.path() / "blocker" / "print", "Failed to create print folder: "},
        {dir.path() / "blocker", "Failed to watch print folder: "},
    };
    for (const auto& c : cases) {
        auto channel = print_event_channel();
        PrintWatcher watcher(c.folder.string());
        const auto started = watcher.start(channel);
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with(c.expected)) << started.error();
        EXPECT_TRUE(channel->closed());
        EXPECT_FALSE(watcher.running());
    }
}

TEST(PrintPdfName, LowerCasesAndSkipsHiddenNames) {
    EXPECT_TRUE(is_print_pdf_name("Invoice.PDF"));
    EXPECT_TRUE(is_print_pdf_name("Résumé.Pdf"));
    EXPECT_FALSE(is_print_pdf_name(".pdf"));
    EXPECT_FALSE(is_print_pdf_name(".hidden.pdf"));
    EXPECT_FALSE(is_print_pdf_name("a.pdfx"));
    // The byte 0xff never occurs in UTF-8, so the name is refused despite its ending.
    EXPECT_FALSE(is_print_pdf_name("bad\xff.pdf"));
}

} // namespace
} // namespace vantel::services
