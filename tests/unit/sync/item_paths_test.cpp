/*
 * Checks how remote folders, files and contacts are turned into paths relative to the Drive.
 * FolderMap holds what the lookups need: names and folders from the current response, and stored
 * roots and paths for items the response leaves out. category_root picks the top part, folder_path
 * adds the chain of parents, and file_path puts a file's name below its folder. Unsafe characters
 * in names become underscores on the way.
 */
#include <gtest/gtest.h>

#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"
#include "sync/drive/path_mapper.hpp"
#include "unit/lib/log_capture.hpp"
#include "unit/sync/remote_records.hpp"

namespace vantel::sync {
namespace {

using testing::folder;

class ItemPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "c-jane" and "co-acme" have names from the response, while "c-gone" and "co-gone" are
        // known only by their stored folder. The colon in Jane's name shows whether names are
        // sanitised.
        map.contact_names = {{"c-jane", "Jane: Doe"}};
        map.company_names = {{"co-acme", "Acme"}};
        map.contact_roots = {{"c-gone", "Contacts/Kept Name"}};
        map.company_roots = {{"co-gone", "Companies/Old Co"}};
    }
    // A folder added again under the same id replaces the earlier one.
    void add(services::RemoteFolder f) { map.folders.insert_or_assign(f.id, std::move(f)); }
    FolderMap map;
};

TEST_F(ItemPathsTest, CategoryRootPrefersTheContactThenTheStoredFolderThenTheId) {
    struct Case {
        std::optional<std::string> contact, company;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"c-jane", "co-acme", "Contacts/Jane_ Doe"}, // a contact wins over a company
        {std::nullopt, "co-acme", "Companies/Acme"},
        {"c-gone", std::nullopt, "Contacts/Kept Name"}, // not in the response: its stored row
        {std::nullopt, "co-gone", "Companies/Old Co"},
        {"c:raw", std::nullopt, "Contacts/c_raw"}, // unknown everywhere: the id, sanitised
        {std::nullopt, std::nullopt, "General"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(category_root(c.contact, c.company, map), c.root)
            << c.contact.value_or("-") << " " << c.company.value_or("-");
    }
}

TEST_F(ItemPathsTest, FolderPathWalksTheResponseThenTheStoredParent) {
    add(folder("top", "Top", std::nullopt, "c-jane"));
    add(folder("mid", "Mid", "top", "c-jane"));
    add(folder("leaf", "Leaf", "mid", "c-jane"));
    // The walk goes up from the leaf through "mid" to "top", and the names are then joined in the
    // opposite order below the contact's root.
    EXPECT_EQ(folder_path(map.folders.at("leaf"), map), "Contacts/Jane_ Doe/Top/Mid/Leaf");

    // A delta renames a nested folder whose parent it does not carry.
    map.folder_paths = {{"stored-parent", "Contacts/Jane_ Doe/Deep/Parent"}};
    EXPECT_EQ(folder_path(folder("x", "Renamed", "stored-parent", "c-jane"), map),
              "Contacts/Jane_ Doe/Deep/Parent/Renamed");
    // A parent known nowhere: directly below the root.
    EXPECT_EQ(folder_path(folder("y", "Loose", "nowhere", "c-jane"), map),
              "Contacts/Jane_ Doe/Loose");
}

TEST_F(ItemPathsTest, ParentLoopIsLoggedAndCut) {
    // Two folders that name each other as parent. Without a check the walk upwards would never
    // end.
    add(folder("a", "A", "b"));
    add(folder("b", "B", "a"));
    ::vantel::testing::LogCapture log;
    // From "a" the walk goes to "b", back to "a" and then meets "b" a second time, where it stops.
    // That is why A appears twice in the path and the log names folder b.
    EXPECT_EQ(folder_path(map.folders.at("a"), map), "General/A/B/A");
    EXPECT_TRUE(log.contains("Circular parent reference detected at folder b"));
}

TEST_F(ItemPathsTest, FilePathGoesBelowItsFolderWhereverThatIsKnown) {
    add(folder("listed", "Listed", std::nullopt, std::nullopt, "co-acme"));
    map.folder_paths = {{"stored", "General/Stored"}};
    // The same file is used for the three steps; only its folder, and at the end its contact,
    // changes.
    services::RemoteFile f;
    f.name = "a?.pdf";
    f.folder_id = "listed";
    EXPECT_EQ(file_path(f, map), "Companies/Acme/Listed/a_.pdf");
    f.folder_id = "stored";
    EXPECT_EQ(file_path(f, map), "General/Stored/a_.pdf");
    // With the folder known neither in the response nor in the store, the file's own contact
    // decides the root.
    f.folder_id = "unknown";
    f.contact = "c-jane";
    EXPECT_EQ(file_path(f, map), "Contacts/Jane_ Doe/a_.pdf");
}

TEST(ContactFolderName, OneRuleForEveryContactFolder) {
    struct Case {
        services::RemoteContact contact;
        std::string name;
    };
    // Equal first and last parts are written once, and outer blanks are trimmed. A business
    // contact takes its company's name unless that is missing or empty. When no name is left, the
    // id is used, so the folder name is never empty.
    const std::vector<Case> cases = {
        {{"c1", "Ann", "Ann", std::nullopt, std::nullopt}, "Ann"},
        {{"c2", "Bo", "", std::string(""), std::string("business")}, "Bo"},
        {{"c3", "", "", std::nullopt, std::string("business")}, "c3"},
        {{"c4", "Jane", "Doe", std::string("Acme"), std::string("business")}, "Acme"},
        {{"c5", " Ann", "Lee ", std::nullopt, std::nullopt}, "Ann Lee"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contact_folder_name(c.contact), c.name) << c.contact.id;
    }
}

} // namespace
} // namespace vantel::sync
