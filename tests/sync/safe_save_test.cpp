#include "sync/sync_harness.hpp"

// How editors save: in place, or safely (the new content written to a temporary file that is
// then renamed over the document, a new inode). Either way the document stays the same service
// file with one new version, no delete and no second file; the lock files editors keep beside
// an open document are never sent.
namespace vantel::sync::harness {
namespace {

enum class Save {
    InPlace,
    TempOutsideTheFolder, // a temporary file elsewhere (an editor's cache), renamed over it
    HiddenTempBeside,     // ".goutputstream-…" beside the document
    TempBeside,           // a visible temporary name beside the document
};

struct SaveCase {
    const char* name;
    Save save;
};

class SafeSave : public SyncHarness {
public:
    void save(const std::string& rel, const std::string& content, Save how) {
        const auto path = drive / rel;
        written.erase(read(path));
        written.insert(content);
        fs::path temp;
        switch (how) {
        case Save::InPlace:
            std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
            return;
        case Save::TempOutsideTheFolder:
            fs::create_directories(base / "editor");
            temp = base / "editor" / "save.tmp";
            break;
        case Save::HiddenTempBeside:
            temp = path.parent_path() / ".goutputstream-K1QZ3W";
            break;
        case Save::TempBeside:
            temp = path.parent_path() / (path.filename().string() + ".sb-8c1f2e-Xq9");
            break;
        }
        std::ofstream(temp, std::ios::binary) << content;
        fs::rename(temp, path);
    }

    std::size_t deletes() { return server.requests("DELETE", ".").size(); }
};

TEST_F(SafeSave, EachWayOfSavingIsOneNewVersionOfTheSameFileAndLockFilesStayLocal) {
    const std::vector<SaveCase> cases = {
        {"in place", Save::InPlace},
        {"temporary file outside the folder", Save::TempOutsideTheFolder},
        {"hidden temporary file beside it", Save::HiddenTempBeside},
        {"temporary file beside it", Save::TempBeside},
    };
    std::map<std::string, std::string> ids; // case -> service id
    for (const auto& c : cases) {
        ids[c.name] = remote_add(std::string(c.name) + ".docx", "first draft",
                                 {std::nullopt, ann, std::nullopt});
    }
    converge();
    const auto files_before = server.files().size();
    const auto deletes_before = deletes();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& id = ids[c.name];
        const auto rel = row_of(id).value().local_path.value();
        const auto folder = drive / fs::path(rel).parent_path();
        const auto name = fs::path(rel).filename().string();
        // The document is open: its editor's lock files lie beside it while it is saved.
        std::ofstream(folder / ("~$" + name)) << "word's owner file";
        std::ofstream(folder / (".~lock." + name + "#")) << "office's lock";
        const auto version = server.file(id).value().version;

        clock->advance(1h);
        std::this_thread::sleep_for(20ms); // a file time after the one recorded
        save(rel, std::string("second draft, ") + c.name, c.save);
        converge();

        const auto file = server.file(id);
        ASSERT_TRUE(file && !file->deleted) << "the document was deleted on the service";
        EXPECT_EQ(file->version, version + 1) << "not one new version";
        EXPECT_EQ(file->content, std::string("second draft, ") + c.name);
        EXPECT_EQ(row_at(rel).value().id, id);
    }
    EXPECT_EQ(server.files().size(), files_before) << "a temporary or lock file was sent";
    EXPECT_EQ(live_files_named("~$in place.docx"), 0u);
    EXPECT_EQ(deletes(), deletes_before);

    // The documents are closed: their lock files go.
    for (const auto& c : cases) {
        const auto rel = row_of(ids[c.name]).value().local_path.value();
        const auto folder = drive / fs::path(rel).parent_path();
        const auto name = fs::path(rel).filename().string();
        fs::remove(folder / ("~$" + name));
        fs::remove(folder / (".~lock." + name + "#"));
    }
    converge();
    EXPECT_EQ(deletes(), deletes_before);
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
