#include "sync/sync_harness.hpp"

#include "unit/services/log_capture.hpp"

// A tracked folder the user replaces by a link to a folder outside the Drive while the app runs:
// nothing is read through the link (the files behind it are never sent as the Drive's files),
// and the sync says so once, not once per file and cycle.
namespace vantel::sync::harness {
namespace {

class LinkedFolder : public SyncHarness {
public:
    // The sync's log lines that name `what`, from every module that meets such a path.
    std::vector<std::string> lines_naming(const std::string& what) {
        std::vector<std::string> found;
        for (const auto* capture : {&linked, &writer, &engine_log, &queue}) {
            for (const auto& line : capture->lines()) {
                if (line.find(what) != std::string::npos) {
                    found.push_back(line);
                }
            }
        }
        return found;
    }
    void forget_lines() {
        for (auto* capture : {&linked, &writer, &engine_log, &queue}) {
            capture->clear();
        }
    }

    test::LogCapture linked{"vantel_desktop_lib::sync::linked_folders"};
    test::LogCapture writer{"vantel_desktop_lib::sync::local_change_writer"};
    test::LogCapture engine_log{"vantel_desktop_lib::sync::sync_engine"};
    test::LogCapture queue{"vantel_desktop_lib::sync::change_queue_processor"};
};

TEST_F(LinkedFolder, ATrackedFolderReplacedByAnOutsideLinkIsNeverReadThrough) {
    const auto folder = server.add_folder({"Reports"});
    const auto report = remote_add("return.txt", "the Drive's return", {folder});
    const auto notes = remote_add("notes.txt", "the Drive's notes", {folder});
    converge();
    const auto folder_path = drive / fs::path(row_of(report)->local_path.value()).parent_path();
    const auto outside = base / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "return.txt") << "a secret from outside the Drive";
    std::ofstream(outside / "notes.txt") << "more from outside";
    const auto uploads = server.requests("POST", "upload-url").size();

    fs::remove_all(folder_path);
    fs::create_directory_symlink(outside, folder_path);
    (void)sync(); // the link and each path below it said once
    forget_lines();
    for (int i = 0; i < 3; ++i) {
        (void)sync();
    }

    EXPECT_EQ(server.requests("POST", "upload-url").size(), uploads) << "read through the link";
    EXPECT_EQ(server.file(report)->content, "the Drive's return");
    EXPECT_EQ(server.file(notes)->content, "the Drive's notes");
    EXPECT_EQ(read(outside / "return.txt"), "a secret from outside the Drive");
    EXPECT_TRUE(fs::is_symlink(folder_path));
    const auto repeated = lines_naming("Reports");
    EXPECT_TRUE(repeated.empty()) << "said again at every cycle: "
                                  << ::testing::PrintToString(repeated);
}

} // namespace
} // namespace vantel::sync::harness
