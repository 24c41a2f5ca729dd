/*
 * Checks how the Drive folder and its two roots, Contacts and Companies, are created and kept
 * read-only except while somebody writes. ensure_drive_structure sets up and protects the roots,
 * and the flag functions open or close a single one. RootProtectionGuard counts its holders for
 * each Drive: the roots open for the first and close after the last. The tests run on real folders
 * below a temporary base and read the result from the mode bits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "sync/drive/folder_structure.hpp"
#include "sync/drive/root_protection.hpp"

namespace vantel::sync {
namespace {

namespace fs = std::filesystem;

// Looks at the mode bits for owner, group and others instead of trying a write, which would
// succeed for root whatever the bits say. A path that cannot be read by stat counts as not
// writable.
bool writable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

class FolderStructureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together give each test its own folder, also when test
        // processes run side by side.
        base = fs::temp_directory_path() /
               ("vantel_fs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override {
        // Entries cannot be removed from a read-only folder by an ordinary user, so the roots must
        // be opened before remove_all.
        for (const auto& root : {"Contacts", "Companies"}) {
            clear_immutable_flag(base / "Drive" / root);
        }
        fs::remove_all(base);
    }
    fs::path base;
};

TEST_F(FolderStructureTest, CreatesDriveWithContactsAndProtectsTheRoots) {
    const auto drive = base / "Drive";
    ASSERT_TRUE(ensure_drive_structure(drive));
    EXPECT_TRUE(fs::is_directory(drive / "Contacts"));
    // Set-up makes Contacts only; Companies is protected when it exists but is not created.
    EXPECT_FALSE(fs::exists(drive / "Companies"));
    EXPECT_FALSE(writable(drive / "Contacts"));
    EXPECT_TRUE(writable(drive));

    // The flags come off around a structure change and go back on afterwards.
    clear_immutable_flag(drive / "Contacts");
    EXPECT_TRUE(writable(drive / "Contacts"));
    fs::create_directory(drive / "Contacts" / "Ann");
    fs::create_directory(drive / "Companies");
    // Running the set-up again on an existing Drive must succeed and close whatever was opened in
    // between.
    ASSERT_TRUE(ensure_drive_structure(drive));
    EXPECT_FALSE(writable(drive / "Contacts"));
    EXPECT_FALSE(writable(drive / "Companies"));
    EXPECT_TRUE(writable(drive / "Contacts" / "Ann")); // only the roots are protected

    set_immutable_if_present(drive, "Missing"); // nothing to do, no failure
    EXPECT_FALSE(fs::exists(drive / "Missing"));
}

TEST_F(FolderStructureTest, FailsWhenContactsIsAFile) {
    const auto drive = base / "Drive";
    fs::create_directories(drive);
    std::ofstream(drive / "Contacts") << "not a folder";
    // Companies is there before the call, so the last check can show that a failed set-up stops
    // before it protects anything.
    fs::create_directory(drive / "Companies");
    const auto result = ensure_drive_structure(drive);
    ASSERT_FALSE(result);
    EXPECT_TRUE(writable(drive / "Companies")); // nothing protected after the failure
}

TEST_F(FolderStructureTest, MakeDirsAcceptsExistingFolders) {
    EXPECT_TRUE(make_dirs(base / "a" / "b"));
    // The second call finds the folders in place and still succeeds; a file in the way, as the
    // last or a middle part, is a failure.
    EXPECT_TRUE(make_dirs(base / "a" / "b"));
    std::ofstream(base / "file") << "x";
    EXPECT_FALSE(make_dirs(base / "file"));
    EXPECT_FALSE(make_dirs(base / "file" / "sub"));
}

// Starts from a Drive where both roots exist and are closed, which is the state a guard expects to
// find and to restore.
class RootProtectionTest : public FolderStructureTest {
protected:
    void SetUp() override {
        FolderStructureTest::SetUp();
        drive = base / "Drive";
        ASSERT_TRUE(ensure_drive_structure(drive));
        // The set-up does not create Companies, so it is made and closed here by hand.
        fs::create_directories(drive / "Companies");
        set_immutable_flag(drive / "Companies");
    }
    fs::path drive;
};

TEST_F(RootProtectionTest, RootsStayWritableUntilTheLastGuardOfTheirDriveEnds) {
    // Held in an optional so that reset can end this guard in the middle of the test.
    std::optional<RootProtectionGuard> engine(std::in_place, drive);
    EXPECT_TRUE(writable(drive / "Contacts"));
    EXPECT_TRUE(writable(drive / "Companies"));
    {
        // The trailing slash must not start a second count: with two counts, the end of this guard
        // would close the roots under the engine.
        RootProtectionGuard task(drive.string() + "/"); // the same Drive, spelt differently
        EXPECT_EQ(RootProtectionGuard::holders(drive), 2);
    }
    // The task is done while the engine still writes: the roots stay open.
    EXPECT_TRUE(writable(drive / "Contacts"));
    EXPECT_EQ(RootProtectionGuard::holders(drive), 1);
    engine.reset();
    EXPECT_FALSE(writable(drive / "Contacts"));
    EXPECT_FALSE(writable(drive / "Companies"));
    EXPECT_EQ(RootProtectionGuard::holders(drive), 0);
}

// Eight threads take 200 guards each, so holders overlap and the count often falls to zero and
// rises again. Opening and closing must happen in step with the count, or a root could close just
// after a new holder came in.
TEST_F(RootProtectionTest, GuardsOnManyThreadsLeaveTheRootsProtected) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                RootProtectionGuard guard(drive);
                EXPECT_TRUE(writable(drive / "Contacts")); // never closed under a holder
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Read only after the joins, when no guard is left alive.
    EXPECT_EQ(RootProtectionGuard::holders(drive), 0);
    EXPECT_FALSE(writable(drive / "Contacts"));
    EXPECT_FALSE(writable(drive / "Companies"));
}

TEST_F(RootProtectionTest, DriveSetUpKeepsTheRootsOpenWhileAnotherWriterHoldsThem) {
    {
        RootProtectionGuard engine(drive);
        // Set-up normally ends by closing the roots; while a guard is held it has to leave that to
        // the guard's end.
        ASSERT_TRUE(ensure_drive_structure(drive));
        EXPECT_TRUE(writable(drive / "Companies"));
    }
    EXPECT_FALSE(writable(drive / "Companies"));
}

} // namespace
} // namespace vantel::sync
