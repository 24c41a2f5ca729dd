/*
 * Builds real folder trees in a temporary directory and checks what scan_directory reports about
 * them. Each direct subfolder of the chosen folder becomes one entry holding the files of its
 * whole subtree, while files directly in the chosen folder are listed separately. The tests cover
 * skipped entries, listing order, names that are not UTF-8, read failures and the file limit. The
 * result is either a complete scan or an error text. A final test decodes a ScanResult from JSON.
 */
#include "services/bulk_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "unit/lib/log_capture.hpp"

namespace vantel::services {
namespace {

namespace fs = std::filesystem;

class BulkScan : public ::testing::Test {
protected:
    // Creates missing parent folders first, since opening a stream does not. The default content
    // is one byte, which counts in the size totals.
    fs::path file(const fs::path& relative, const std::string& content = "x") {
        const auto path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path folder(const fs::path& relative) {
        fs::create_directories(root() / relative);
        return root() / relative;
    }
    // The chosen folder is a child of the temporary one, so a test can place a link or a missing
    // path beside it without the scan seeing them. It exists only once a test has created
    // something inside it.
    fs::path root() const { return dir_.path() / "chosen"; }

    static std::vector<std::string> names(const std::vector<ScannedFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) {
            out.push_back(f.name);
        }
        return out;
    }
    // The pointer refers into r, so r must outlive it; nullptr means no folder has that name.
    const ScannedFolder* find(const ScanResult& r, const std::string& name) {
        const auto it = std::ranges::find(r.folders, name, &ScannedFolder::folder_name);
        return it == r.folders.end() ? nullptr : &*it;
    }

    vantel::testing::TempDir dir_;
};

TEST_F(BulkScan, SkipsHiddenEntriesAndLinksAndCountsTheRest) {
    // Smith should total 5 + 3 = 8 bytes. The hidden file adds six more, so counting it by mistake
    // would change the sum.
    file("Smith/a.pdf", "12345");
    file("Smith/sub/b.txt", "123");
    file("Smith/.cache/hidden.pdf", "999999");
    file("Smith/.DS_Store");
    file(".git/config");
    file(".DS_Store");
    file("notes.txt", "1234567");
    file("LICENSE_NOTE");
    folder("Empty");
    folder("Deep/B/C");
    fs::create_directory_symlink(root() / "Smith", root() / "LinkToSmith");
    // Points back to its own ancestor; following it would make the walk go round in a circle.
    fs::create_directory_symlink(root() / "Smith", root() / "Smith/sub/loop");
    fs::create_symlink(root() / "notes.txt", root() / "note-link.txt");
    // A pipe is neither a file nor a folder, so it must not appear in the result.
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);

    const auto result = scan_directory(root().string());
    ASSERT_TRUE(result) << result.error();

    // Smith, Empty and Deep remain; .git is hidden and LinkToSmith is a link.
    ASSERT_EQ(result->folders.size(), 3u);
    const auto* smith = find(*result, "Smith");
    ASSERT_NE(smith, nullptr);
    auto smith_files = names(smith->files);
    // Directory listing order is not fixed, so the names are sorted before comparing.
    std::ranges::sort(smith_files);
    EXPECT_EQ(smith_files, (std::vector<std::string>{"a.pdf", "b.txt"}));
    // Only sub counts: .cache is hidden and loop is a link.
    EXPECT_EQ(smith->subfolder_count, 1u);
    EXPECT_EQ(smith->total_size, 8u);
    EXPECT_EQ(smith->path, (root() / "Smith").string());

    const auto* empty = find(*result, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->files.empty());
    EXPECT_EQ(empty->subfolder_count, 0u);
    EXPECT_EQ(empty->total_size, 0u);
    const auto* deep = find(*result, "Deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(deep->files.empty());
    // Subfolders count at every depth, so B and B/C make two.
    EXPECT_EQ(deep->subfolder_count, 2u);

    auto roots = result->root_files;
    std::ranges::sort(roots, {}, &ScannedFile::name);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].name, "LICENSE_NOTE");
    EXPECT_EQ(roots[0].mime_type, "application/octet-stream");
    EXPECT_EQ(roots[1].name, "notes.txt");
    EXPECT_EQ(roots[1].mime_type, "text/plain");
    EXPECT_EQ(roots[1].size, 7u);
    EXPECT_EQ(roots[1].path, (root() / "notes.txt").string());

    // The four files are a.pdf, b.txt, LICENSE_NOTE and notes.txt; LICENSE_NOTE has the default
    // single byte, the last term of the size sum below.
    EXPECT_EQ(result->total_files, 4u);
    EXPECT_EQ(result->total_size, 8u + 7u + 1u);
}

TEST_F(BulkScan, ASubfolderListsItsFilesDepthFirstInListingOrder) {
    file("Client/one/x.pdf");
    file("Client/one/inner/y.pdf");
    file("Client/two/z.pdf");
    file("Client/two/w.pdf");
    file("Client/one/same.pdf");
    file("Client/two/same.pdf");
    // The expected order follows the file system's own listing, level by level.
    std::vector<std::string> expected;
    // A lambda cannot name itself, so it receives itself as self. The explicit void return type is
    // needed because the recursive call comes before a return type could be deduced.
    const auto walk = [&](auto& self, const fs::path& at) -> void {
        for (const auto& entry : fs::directory_iterator(at)) {
            if (entry.is_directory()) {
                // Descending as soon as a folder is met puts its files ahead of the entries listed
                // after it.
                self(self, entry.path());
            } else {
                expected.push_back(entry.path().string());
            }
        }
    };
    walk(walk, root() / "Client");

    const auto result = scan_directory(root().string());
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->folders.size(), 1u);
    // Paths are compared instead of names because same.pdf exists in both subfolders.
    std::vector<std::string> paths;
    for (const auto& f : result->folders[0].files) {
        paths.push_back(f.path);
    }
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(result->folders[0].subfolder_count, 3u);
}

TEST_F(BulkScan, NamesThatAreNotUtf8AreNeverHiddenAndShowAsUnknown) {
    // The literal is split because a hex escape takes every hex digit that follows, and the c of
    // "client" is one.
    const std::string bad_folder = std::string(".\xff"
                                               "client");
    const std::string bad_file = std::string("r\xfe.pdf");
    file(fs::path(bad_folder) / "doc.pdf");
    file(bad_file);

    const auto result = scan_directory(root().string());
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->folders.size(), 1u);
    // The name starts with a dot, yet the folder is listed: a name that is not UTF-8 becomes
    // "unknown" and is not treated as hidden.
    EXPECT_EQ(result->folders[0].folder_name, "unknown");
    // In the path the bad byte becomes U+FFFD, three bytes in UTF-8, so this text differs from the
    // name on disk.
    EXPECT_EQ(result->folders[0].path, (root() / ".\xEF\xBF\xBD"
                                                 "client")
                                           .string());
    ASSERT_EQ(result->root_files.size(), 1u);
    EXPECT_EQ(result->root_files[0].name, "unknown");
    EXPECT_EQ(result->root_files[0].path, (root() / "r\xEF\xBF\xBD.pdf").string());
    // The type still follows the .pdf ending, although the reported name has become "unknown".
    EXPECT_EQ(result->root_files[0].mime_type, "application/pdf");
}

TEST_F(BulkScan, FailuresEndTheWholeScanWithTheirText) {
    const auto plain = file("plain.txt");
    const auto missing = (dir_.path() / "missing").string();
    EXPECT_EQ(scan_directory(plain.string()).error(), "Path is not a directory: " + plain.string());
    EXPECT_EQ(scan_directory(missing).error(), "Path is not a directory: " + missing);

    // The chosen folder may be reached through a link; its paths keep the link.
    file("Smith/a.pdf");
    const auto link = dir_.path() / "via-link";
    fs::create_directory_symlink(root(), link);
    const auto through = scan_directory(link.string());
    ASSERT_TRUE(through) << through.error();
    ASSERT_EQ(through->folders.size(), 1u);
    EXPECT_EQ(through->folders[0].files[0].path, (link / "Smith/a.pdf").string());

    // The super-user can read the locked folder anyway, so the denial below would not occur. The
    // checks above have already run by then.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the super-user";
    }
    const auto locked = folder("Client/inner/locked");
    fs::permissions(locked, fs::perms::none);
    const auto denied = scan_directory(root().string());
    // Access is restored before any ASSERT can leave the test, so the folder does not stay locked
    // for clean-up.
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_FALSE(denied);
    // The unreadable folder lies three levels down, yet the scan returns no partial result, and
    // the text names that folder, not the chosen one.
    EXPECT_EQ(denied.error(),
              "Failed to read directory " + locked.string() + ": Permission denied");
}

// A folder past the limit ends the walk with a clear text instead of an answer of any size.
TEST_F(BulkScan, AWalkPastTheFileLimitFails) {
    file("a.txt");
    file("Smith/b.txt");
    file("Smith/deep/c.txt");
    // Three files fit a limit of exactly 3, and a limit of 2 fails. Files at the root and at every
    // depth share one count.
    EXPECT_TRUE(scan_directory(root().string(), 3));
    const auto over = scan_directory(root().string(), 2);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), too_many_files_text(root().string(), 2));
    EXPECT_EQ(too_many_files_text("/usr", kMaxScannedFiles),
              "Too many files: /usr holds more than 50000 files; choose a smaller folder");
}

TEST(BulkScanRecords, ReadBackRequiresEveryField) {
    // The unknown member "extra" does not stop the decode, but a missing totalSize or a negative
    // totalFiles does.
    const auto ok = utils::json_decode::decode<ScanResult>(nlohmann::json::parse(
        R"({"folders":[{"folderName":"A","path":"/p/A","files":[],"subfolderCount":0,
            "totalSize":0,"extra":1}],"rootFiles":[],"totalFiles":0,"totalSize":0})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->folders[0].folder_name, "A");
    const auto missing = utils::json_decode::decode<ScanResult>(
        nlohmann::json::parse(R"({"folders":[],"rootFiles":[],"totalFiles":0})"));
    EXPECT_FALSE(missing);
    const auto negative = utils::json_decode::decode<ScanResult>(
        nlohmann::json::parse(R"({"folders":[],"rootFiles":[],"totalFiles":-1,"totalSize":0})"));
    EXPECT_FALSE(negative);
}

} // namespace
} // namespace vantel::services
