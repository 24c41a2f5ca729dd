/*
 * Checks how stored paths are made relative to the drive and split into an owner folder and the
 * names below it, and how failures turn into sync errors. API errors and parent folder failures
 * are mapped to a SyncError kind that separates passing trouble from a final refusal. The fixture
 * tests work on a real temporary directory, because the download filter and the placeholder
 * removal depend on what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "sync/engine/auto_download.hpp"
#include "sync/push/parent_resolver.hpp"
#include "sync/push/queued_path.hpp"
#include "sync/sync_error.hpp"

namespace vantel::sync {
namespace {

namespace fs = std::filesystem;
using services::ApiError;

TEST(DriveRelativePath, WholeLeadingComponentsOfTheRootOnly) {
    struct Case {
        const char* path;
        const char* root;
        std::optional<std::string> expected;
    };
    // A trailing slash on the root changes nothing, and a path that is already relative only has
    // its backslashes turned into slashes. The root itself, an empty path, a sibling such as
    // Drive2, a root in another case and an absolute path elsewhere, including one with a drive
    // letter, all give no result.
    const Case cases[] = {
        {"/Users/ann/Drive/Contacts/X/a.pdf", "/Users/ann/Drive/", "Contacts/X/a.pdf"},
        {"/Users/ann/Drive/Contacts/X/a.pdf", "/Users/ann/Drive", "Contacts/X/a.pdf"},
        {"Contacts\\X\\a.pdf", "/Users/ann/Drive", "Contacts/X/a.pdf"},
        {"/Users/ann/Drive", "/Users/ann/Drive", std::nullopt},
        {"/Users/ann/Drive/", "/Users/ann/Drive", std::nullopt},
        {"/Users/ann/Drive2/a.pdf", "/Users/ann/Drive", std::nullopt},
        {"/tmp/a.pdf", "/Users/ann/Drive", std::nullopt},
        {"C:\\tmp\\a.pdf", "/Users/ann/Drive", std::nullopt},
        {"", "/Users/ann/Drive", std::nullopt},
        {"/Users/ann/drive/a.pdf", "/Users/ann/Drive", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drive_relative_path(c.path, c.root), c.expected) << c.path << " in " << c.root;
    }
}

TEST(ResolveQueuedPath, JoinsCollapsesAndRefusesWhatLeavesTheDrive) {
    const std::string root = "/home/ann/Vantel Drive";
    struct Case {
        const char* stored;
        std::optional<std::string> relative;
    };
    // Dots are collapsed before the path is judged: "./General//x/../a.pdf" loses ".", the empty
    // part and the pair "x/..", leaving "General/a.pdf". This is why "/home/ann/Vantel
    // Drive/../Vantel Drive2/a.pdf" is refused although its text begins with the root. A path that
    // collapses to the root itself is refused as well.
    const Case cases[] = {
        {"/home/ann/Vantel Drive/General/a.pdf", "General/a.pdf"},
        {"General/a.pdf", "General/a.pdf"},
        {"./General//x/../a.pdf", "General/a.pdf"},
        {"/home/ann/Vantel Drive/Contacts/Ann/", "Contacts/Ann"},
        {"../a.pdf", std::nullopt},
        {"General/../../a.pdf", std::nullopt},
        {"/home/ann/Vantel Drive/../Vantel Drive2/a.pdf", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/home/ann/Vantel Drive", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_queued_path(c.stored, root);
        // A mismatch must end the test here, since the lines below read both optionals.
        ASSERT_EQ(resolved.has_value(), c.relative.has_value()) << c.stored;
        if (resolved) {
            EXPECT_EQ(resolved->relative, *c.relative) << c.stored;
            // The full path is built from the collapsed relative path, not from the stored text.
            EXPECT_EQ(resolved->full, root + "/" + *c.relative) << c.stored;
        }
    }
}

TEST(SplitDrivePath, OwnerOnlyBelowContactsOrCompaniesWithThreeParts) {
    // The first two parts name the owner. The rest is the chain of folders, "Tax" then "2024", and
    // only chain_through_item adds the last part.
    const auto nested = split_drive_path("Contacts/Ann Lee/Tax/2024/a.pdf");
    EXPECT_EQ(nested.owner_path, "Contacts/Ann Lee");
    EXPECT_EQ(nested.chain_to_parent(), (std::vector<std::string>{"Tax", "2024"}));
    EXPECT_EQ(nested.chain_through_item(), (std::vector<std::string>{"Tax", "2024", "a.pdf"}));
    EXPECT_EQ(split_drive_path("Companies\\Acme\\a.pdf").owner_path, "Companies/Acme");
    // A file directly in the owner's folder has no folders between, so the chain is empty.
    EXPECT_TRUE(split_drive_path("Companies/Acme/a.pdf").chain_to_parent().empty());
    // With two parts the last one is the item itself, so there is no owner above it yet.
    EXPECT_FALSE(split_drive_path("Contacts/New Person").owner_path);
    EXPECT_FALSE(split_drive_path("contacts/Ann/a.pdf").owner_path);
    EXPECT_FALSE(split_drive_path("General/x/a.pdf").owner_path);
}

TEST(SyncErrorFromApi, TransientErrorsAreRetriedTheRestGivenUp) {
    struct Case {
        ApiError error;
        SyncError expected;
    };
    // Of the rejected statuses, 408, 425 and 429 count as passing and become network errors, while
    // 400 and 409 are final. A missing login also maps to a network error, unlike Forbidden.
    const Case cases[] = {
        {ApiError::network("timed out"), SyncError::network("Network error: timed out")},
        {ApiError::unauthorized(), SyncError::network("Authentication required")},
        {ApiError::forbidden(), SyncError::rejected("Forbidden")},
        {ApiError::not_found(), SyncError::rejected("Not found")},
        {ApiError::rejected(408, "slow"), SyncError::network("Rejected (408): slow")},
        {ApiError::rejected(425, "early"), SyncError::network("Rejected (425): early")},
        {ApiError::rejected(429, "busy"), SyncError::network("Rejected (429): busy")},
        {ApiError::rejected(409, "locked"), SyncError::rejected("Rejected (409): locked")},
        {ApiError::rejected(400, "bad"), SyncError::rejected("Rejected (400): bad")},
        {ApiError::server("down"), SyncError::network("Server error: down")},
        {ApiError::invalid_response("x"), SyncError::network("Invalid response: x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sync_error_from_api(c.error), c.expected) << c.error.to_string();
        // is_transient has to agree with the mapping: true exactly where the expected kind is
        // Network.
        EXPECT_EQ(is_transient(c.error), c.expected.kind == SyncError::Kind::Network);
    }
    EXPECT_EQ(sync_error_from_api(ApiError::forbidden()).to_string(), "Rejected: Forbidden");
    // The prefix appears twice because the API error's own text, "Rejected (409): locked", becomes
    // the message of a sync error that adds "Rejected: ".
    EXPECT_EQ(sync_error_from_api(ApiError::rejected(409, "locked")).to_string(),
              "Rejected: Rejected (409): locked");
}

TEST(ParentResolveError, TextsAndWhatTheQueueDoesWithThem) {
    using Kind = ParentResolveError::Kind;
    const ParentResolveError no_owner{Kind::NoOwner, "Contacts/X", {}};
    const ParentResolveError category{Kind::CategoryPath, "Contacts/New", {}};
    // The last two fields are the cause and whether it may pass. The same kind of failure becomes
    // a file system error when the flag is true and a rejection when it is false.
    const ParentResolveError busy{Kind::AncestorCreateFailed, "Contacts/X/A", "busy", true};
    const ParentResolveError gone{Kind::AncestorCreateFailed, "Contacts/X/A", "Not found", false};
    EXPECT_EQ(no_owner.to_sync_error(),
              SyncError::file_system("no contact or company owns 'Contacts/X'"));
    EXPECT_EQ(category.to_sync_error(),
              SyncError::rejected("'Contacts/New' is a category path, not a folder"));
    EXPECT_EQ(busy.to_sync_error(),
              SyncError::file_system("failed to create ancestor folder 'Contacts/X/A': busy"));
    EXPECT_EQ(gone.to_sync_error().kind, SyncError::Kind::Rejected);
}

class AutoDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        root = fs::temp_directory_path() / ("vantel_autodl_" + std::to_string(::getpid()));
        // General has to exist beforehand, because opening an output stream does not create
        // missing folders.
        fs::create_directories(root / "General");
    }
    void TearDown() override { fs::remove_all(root); }

    // Builds a row with just the fields set here; the other fields keep their defaults.
    static database::SyncStateRecord file_row(std::string id, std::optional<std::string> path,
                                              bool downloaded, std::string type = "file") {
        database::SyncStateRecord row;
        row.id = std::move(id);
        row.type = std::move(type);
        row.local_path = std::move(path);
        row.is_downloaded = downloaded;
        return row;
    }

    fs::path root;
};

TEST_F(AutoDownload, FilesNotDownloadedOrGoneFromDiskPassInOrder) {
    std::ofstream(root / "General/here.pdf") << "x";
    // Each row tests one condition. Folders and rows without a path drop out. "pending" passes
    // although its file exists, because the row is not marked as downloaded; "vanished" passes
    // because it is marked but its file is missing.
    std::vector<database::SyncStateRecord> rows = {
        file_row("folder", "General", false, "folder"),
        file_row("no-path", std::nullopt, false),
        file_row("pending", "General/here.pdf", false),
        file_row("present", "General/here.pdf", true),
        file_row("vanished", "General/gone.pdf", true),
    };
    const auto wanted = filter_files_to_download(std::move(rows), root.string());
    // The size is asserted first so that the indexing below stays in range.
    ASSERT_EQ(wanted.size(), 2u);
    EXPECT_EQ(wanted[0].id, "pending");
    EXPECT_EQ(wanted[1].id, "vanished");
}

TEST_F(AutoDownload, PlaceholderBesideTheDownloadedFileIsRemoved) {
    // The suffix is added after the full name, so the original extension stays visible.
    EXPECT_EQ(stub_file_name("General/report.pdf"), "General/report.pdf.vantel");
    const auto folder = root / "General";
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before the removal looks at it.
    std::ofstream(folder / "report.pdf.vantel")
        << R"({"id":"f1","name":"report.pdf","remote_updated_at":"2026-01-01T00:00:00Z"})";
    std::ofstream(folder / "mine.pdf.vantel") << "the user's own notes";

    EXPECT_TRUE(remove_placeholder_stub(folder, "report.pdf"));
    EXPECT_FALSE(fs::exists(folder / "report.pdf.vantel"));
    // True does not mean that something was deleted: a placeholder that is not there also counts
    // as success.
    EXPECT_TRUE(remove_placeholder_stub(folder, "absent.pdf"));
    // A file that only carries the name is not a placeholder and stays.
    EXPECT_TRUE(remove_placeholder_stub(folder, "mine.pdf"));
    EXPECT_TRUE(fs::exists(folder / "mine.pdf.vantel"));
}

TEST(NormalizeNfc, ComposesCombiningMarks) {
    // The letter e followed by the combining accent U+0301 becomes the single character U+00E9;
    // text that is already composed, or plain ASCII, comes back unchanged.
    EXPECT_EQ(normalize_nfc("Cafe\u0301"), "Caf\u00e9");
    EXPECT_EQ(normalize_nfc("Caf\u00e9"), "Caf\u00e9");
    EXPECT_EQ(normalize_nfc("plain"), "plain");
}

} // namespace
} // namespace vantel::sync
