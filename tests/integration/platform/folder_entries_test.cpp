#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/fsuid.h>
#include <unistd.h>

#include "integration/database/store_fixture.hpp"
#include "platform/folder_entries.hpp"

namespace vantel::platform {
namespace {

namespace fs = std::filesystem;
using Presence = FolderEntries::Presence;

// File operations of this thread run as an unprivileged user (root ignores permission bits).
class UnprivilegedFiles {
public:
    UnprivilegedFiles() { setfsuid(65534); }
    ~UnprivilegedFiles() { setfsuid(geteuid()); }
    UnprivilegedFiles(const UnprivilegedFiles&) = delete;
    UnprivilegedFiles& operator=(const UnprivilegedFiles&) = delete;
};

class FolderEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms(0755));
        for (const char* folder : {"Contacts", "Listless", "Closed"}) {
            fs::create_directories(dir.path() / folder);
            std::ofstream(dir.path() / folder / "a.pdf") << "here";
        }
        fs::create_symlink(dir.path() / "nowhere", dir.path() / "Contacts/link.pdf");
        fs::permissions(dir.path() / "Listless", fs::perms(0711)); // enter, not list
        fs::permissions(dir.path() / "Closed", fs::perms(0700));   // neither, for others
    }

    [[nodiscard]] std::string at(const std::string& relative) const {
        return (dir.path() / relative).string();
    }

    database::testing::TempDir dir;
};

TEST_F(FolderEntriesTest, AFileIsGoneOnlyWhenItsFolderSaysSo) {
    const std::pair<std::string, Presence> cases[] = {
        {"Contacts/a.pdf", Presence::Present},
        {"Contacts/link.pdf", Presence::Present}, // a dangling link is still an entry
        {"Contacts/gone.pdf", Presence::Missing},
        {"Contacts/A.pdf", Presence::Missing}, // names match exactly
        {"Absent/a.pdf", Presence::Missing},   // the whole folder is gone
        {"Absent/deeper/a.pdf", Presence::Missing},
        {"Contacts/a.pdf/child", Presence::Unknown}, // the folder part is a file
        {"Listless/a.pdf", Presence::Present},
        {"Listless/gone.pdf", Presence::Missing},
        {"Closed/a.pdf", Presence::Unknown},
        {"Closed/gone.pdf", Presence::Unknown},
    };
    UnprivilegedFiles as_user;
    FolderEntries entries;
    for (const auto& [relative, expected] : cases) {
        EXPECT_EQ(entries.presence(at(relative)), expected) << relative;
    }
    // Asked again, the answers come from the listings taken the first time.
    for (const auto& [relative, expected] : cases) {
        EXPECT_EQ(entries.presence(at(relative)), expected) << relative;
    }
}

} // namespace
} // namespace vantel::platform
