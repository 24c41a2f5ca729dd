/*
 * Pins down how remote names become local file names and how drive paths are taken apart. Tables
 * cover name cleaning and the choice of a contact's display name; the other tests cover picking a
 * name that is still free and the helpers for category paths. Sizes are in bytes, and the paths
 * are compared with their case kept.
 */
#include <gtest/gtest.h>

#include "sync/drive/path_mapper.hpp"

namespace vantel::sync {
namespace {

TEST(SanitizeName, Table) {
    // Names are cut to 240 bytes, so 300 letters leave 240.
    const std::string letters300(300, 'a');
    // 238 ASCII bytes, then a three-byte character at bytes 239..241.
    const std::string split = std::string(238, 'b') + "\xE2\x82\xAC" + "tail";
    // These 245 bytes show the order of steps: the underscore for a reserved name goes in front
    // before the cut, which leaves "_COM1." and 234 of the x characters.
    const std::string com1 = "COM1." + std::string(240, 'x');
    // A cut at 240 bytes would split the three-byte character in split, so the whole character
    // goes and 238 bytes remain. A reserved name counts up to its first dot, so "nul.tar.gz" gets
    // the underscore while "COM10" does not.
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a<b>c", "a_b_c"},
        {"Q1:Q2/Q3", "Q1_Q2_Q3"},
        {"x\"y\\z|w?v*u", "x_y_z_w_v_u"},
        {"tab\there", "tab_here"},
        {"next\xC2\x85line", "next_line"},
        {"nb\xC2\xA0sp", "nb\xC2\xA0sp"},
        {"  ..name.. ", "name"},
        {"...", "Untitled"},
        {"", "Untitled"},
        {" . ", "Untitled"},
        {"con", "_con"},
        {"Con", "_Con"},
        {"CON.txt", "_CON.txt"},
        {"nul.tar.gz", "_nul.tar.gz"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"LPT0", "LPT0"},
        {"AUX.", "_AUX"},
        {"Ann Smith", "Ann Smith"},
        {letters300, std::string(240, 'a')},
        {split, std::string(238, 'b')},
        {com1, ("_" + com1).substr(0, 240)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
    }
}

TEST(RemoteContactDisplayName, Table) {
    using O = std::optional<std::string>;
    // The business name wins only when the type is exactly "business" and the name is not empty;
    // without it such a contact shows the first name alone. Otherwise first and last name are
    // trimmed and joined, equal ones appear once, and with both empty the id "c-17" is used.
    struct {
        O type;
        O business;
        std::string first;
        std::string last;
        std::string out;
    } cases[] = {
        {"business", "Acme Ltd", "Ann", "Lee", "Acme Ltd"},
        {"business", "", "Ann", "Lee", "Ann"},
        {"business", std::nullopt, "Ann", "Lee", "Ann"},
        {"Business", "Acme Ltd", "Ann", "Lee", "Ann Lee"},
        {std::nullopt, std::nullopt, "Ann", "Ann", "Ann"},
        {std::nullopt, std::nullopt, "", "Lee", "Lee"},
        {std::nullopt, std::nullopt, "", "", "c-17"},
        {std::nullopt, std::nullopt, " Ann", "Lee ", "Ann Lee"},
        {std::nullopt, std::nullopt, "Ann\xE2\x80\x83", "\t", "Ann"}, // Unicode white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote_contact_display_name("c-17", c.type, c.business, c.first, c.last), c.out)
            << c.first << "|" << c.last;
    }
}

TEST(FirstFreeName, YieldsUnclaimedCandidatesInOrder) {
    const std::vector<std::string> candidates = {"Ann", "bob", "Cy", "ÉVA"};
    const std::unordered_set<std::string> first = {"ann"};
    const std::unordered_set<std::string> second = {"éva"};
    // The cursor carries the position from call to call, so a returned name is not offered again.
    // Candidates are compared in lower case, beyond ASCII too: "Ann" is held by the first set and
    // "ÉVA" by the second.
    std::size_t cursor = 0;
    EXPECT_EQ(first_free_name(candidates, cursor, first, second), "bob");
    EXPECT_EQ(first_free_name(candidates, cursor, first, second), "Cy");
    EXPECT_EQ(first_free_name(candidates, cursor, first, second), std::nullopt);
    // Calling again after the list has run out still yields nothing.
    EXPECT_EQ(first_free_name(candidates, cursor, first, second), std::nullopt);
}

TEST(PathHelpers, CategoryAndRootFolders) {
    EXPECT_TRUE(is_category_folder_path("Contacts/Ann"));
    EXPECT_TRUE(is_category_folder_path("Companies/Acme/"));
    EXPECT_FALSE(is_category_folder_path("contacts/Ann"));
    EXPECT_FALSE(is_category_folder_path("Contacts"));
    // A category folder has exactly two parts, the first being Contacts or Companies in that case;
    // a third part makes it an item inside one.
    EXPECT_FALSE(is_category_folder_path("Contacts/Ann/a.pdf"));
    EXPECT_FALSE(is_category_folder_path("General/Ann"));
    EXPECT_TRUE(is_root_folder_path("Contacts/"));
    EXPECT_TRUE(is_root_folder_path("Companies"));
    EXPECT_FALSE(is_root_folder_path("Contacts/Ann"));

    EXPECT_EQ(parent_key("Contacts/Ann/a.pdf"), "Contacts/Ann");
    EXPECT_EQ(parent_key("a.pdf"), "");
    EXPECT_EQ(last_component("Contacts/Ann/"), "Ann");
    EXPECT_EQ(relative_to("/d/Drive/", "/d/Drive/x/y"), "x/y");
    // The root must match as whole components: "/d/Drive2" merely starts with the same letters.
    EXPECT_EQ(relative_to("/d/Drive", "/d/Drive2/x"), std::nullopt);
    EXPECT_EQ(relative_to("/d/Drive", "/d/Drive"), std::nullopt);
}

} // namespace
} // namespace vantel::sync
