#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "unit/lib/log_capture.hpp"
#include "utils/atomic_file.hpp"

namespace vantel::utils {
namespace {

using testing::TempDir;

std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::size_t entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, ReplacesTheWholeFileWithExactlyTheGivenMode) {
    TempDir dir;
    const auto path = dir.path() / "new" / "folder" / "file.json";
    const mode_t old_mask = ::umask(077); // the mask must not narrow a file others must read
    ASSERT_TRUE(write_file_atomically(path, "a longer first content", 0644));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(path), 0644u);
    ASSERT_TRUE(write_file_atomically(path, "second", 0600));
    EXPECT_EQ(content(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(entries(path.parent_path()), 1u); // no temporary file left
}

TEST(AtomicFile, AFailedWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto path = dir.path() / "file";
    ASSERT_TRUE(write_file_atomically(path, "kept", 0600));
    std::filesystem::create_directory(dir.path() / "a folder");
    // Renaming a file over a folder fails after the content was written and synced.
    auto failed = write_file_atomically(dir.path() / "a folder", "lost", 0600);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory");
    EXPECT_EQ(content(path), "kept");
    EXPECT_EQ(entries(dir.path()), 2u);
    // A folder that cannot be created: the system's text, nothing written.
    auto blocked = write_file_atomically(path / "below a file", "x", 0600);
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
    EXPECT_EQ(content(path), "kept");
}

} // namespace
} // namespace vantel::utils
