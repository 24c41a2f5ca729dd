/*
 * Checks how scanned folder names are matched to contacts, from the text helpers up to the
 * finished plan. Names are folded by normalize_name and compared by fuzzy_score,
 * contact_display_name picks the name a contact is known by, and match_folders combines these into
 * a tier and a score. The person and business helpers build contacts, and match runs a single
 * folder through match_folders. The last test compares the complete JSON plan.
 */
#include "services/bulk_match.hpp"

#include <gtest/gtest.h>

namespace vantel::services {
namespace {

// Fills Contact by position: id, first name, last name, business name, type. The business name
// stays empty, and passing nullopt as type gives an untyped contact.
Contact person(std::string id, std::optional<std::string> first, std::optional<std::string> last,
               std::optional<std::string> type = "individual") {
    return {std::move(id), std::move(first), std::move(last), std::nullopt, std::move(type)};
}
// Takes the business name before the type and the personal names, but moves it to its fourth
// position in Contact. The personal names can be set to show that they are not used as a fallback.
Contact business(std::string id, std::optional<std::string> name, std::string type = "company",
                 std::optional<std::string> first = std::nullopt,
                 std::optional<std::string> last = std::nullopt) {
    return {std::move(id), std::move(first), std::move(last), std::move(name), std::move(type)};
}

// Scans nothing on disk: the path is made up and the file list is empty, so the folder's name is
// what varies between calls. An empty result means that no contact was proposed.
std::optional<MatchResult> match(const std::string& folder, const std::vector<Contact>& contacts) {
    ScanResult scan;
    scan.folders.push_back({folder, "/chosen/" + folder, {}, 0, 0});
    return match_folders(scan, contacts).at(0).match_result;
}

TEST(NormalizeName, FoldsCaseAndWhiteSpace) {
    // White space includes Unicode kinds such as the no-break, em and ideographic spaces and the
    // line separator. Runs shrink to one space and the ends are trimmed, so a name made only of
    // white space becomes empty. Case folding keeps accents.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  john   SMITH ", "john smith"},
        {"\t\u00a0Ann\u2003\u3000Lee\u0085", "ann lee"},
        {"ΟΔΟΣ", "οδος"},       // final sigma at the end of a word
        {"ΣΑΣ ΚΑΙ", "σας και"}, // and inside
        {"Zoë ÉCOLE", "zoë école"},
        {" \u2028 ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
    }
}

TEST(FuzzyScore, TruncatesTheScaledRatio) {
    // The score is 90 times the share of characters left unedited, relative to the longer text,
    // with the fraction cut off. Three edits in ten give 0.7 * 90, which floating point puts just
    // below 63, hence 62; rounding would break that row. Lengths count code points, so "zoë"
    // against "zoe" is one edit in three: 60. Two empty texts score the full 90.
    const struct {
        const char* a;
        const char* b;
        std::uint32_t score;
    } cases[] = {
        {"abcdefghij", "abcdefgxyz", 62}, // 3 of 10: 62.99999999999999
        {"abcdefghi", "abcdewxyz", 50},   // 4 of 9: exactly 50
        {"jon smith", "john smith", 81},  // 1 of 10
        {"jo", "john", 45},               // 2 of 4
        {"zoë", "zoe", 60},               // one code point, not two bytes
        {"", "", 90},
        {"abc", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fuzzy_score(c.a, c.b), c.score) << c.a << " / " << c.b;
    }
}

TEST(DisplayName, FollowsTheContactsKind) {
    // The type is compared exactly: only lowercase "company" or "business" selects the business
    // name, and such a contact gets no name when that is empty, even if personal names exist.
    // Other contacts join their non-empty personal names, and contact 8 shows the business name
    // standing in when both are absent. A single space counts as a name and is not trimmed.
    const struct {
        Contact contact;
        std::optional<std::string> name;
    } cases[] = {
        {person("1", "John", "Smith"), "John Smith"},
        {person("2", "John", ""), "John"},
        {person("3", std::nullopt, "Smith"), "Smith"},
        {business("4", "Acme", "Company", "Al", "Bo"), "Al Bo"}, // capital C: a person
        {business("5", "Acme", "business"), "Acme"},
        {business("6", "", "company", "Al", "Bo"), std::nullopt},
        {business("7", std::nullopt, "company"), std::nullopt},
        {business("8", "Acme Ltd", "individual"), "Acme Ltd"},
        {person("9", " ", std::nullopt), " "},
    };
    for (const auto& c : cases) {
        // The index is passed through unchanged; 3 differs from a default of 0, so a dropped index
        // would show.
        const auto got = contact_display_name(3, c.contact);
        ASSERT_EQ(got.has_value(), c.name.has_value()) << c.contact.id;
        if (got) {
            EXPECT_EQ(got->display_name, *c.name);
            EXPECT_EQ(got->index, 3u);
        }
    }
}

TEST(MatchFolder, ProposesByTier) {
    // The exact tier accepts "First Last" and "Last, First" as written, and the normalized tier
    // accepts the same two forms after folding. Fuzzy scores stop at 90, so they stay below the
    // fixed 95 and 100. "Jon Smith" is one edit in ten from the contact and scores 81.
    const std::vector<Contact> contacts{person("john", "John", "Smith")};
    const struct {
        const char* folder;
        const char* tier; // nullptr: no match
        std::uint32_t score;
    } cases[] = {
        {"John Smith", "exact", 100},        {"Smith, John", "exact", 100},
        {" john  SMITH ", "normalized", 95}, {"smith,  JOHN", "normalized", 95},
        {"Jon Smith", "fuzzy", 81},          {"Jo", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto got = match(c.folder, contacts);
        ASSERT_EQ(got.has_value(), c.tier != nullptr) << c.folder;
        if (got) {
            EXPECT_EQ(got->match_tier, c.tier) << c.folder;
            EXPECT_EQ(got->score, c.score) << c.folder;
            EXPECT_EQ(got->contact_name, "John Smith");
            EXPECT_EQ(got->contact_id, "john");
            EXPECT_EQ(got->contact_type, "individual");
        }
    }
    // Two edits in four give a score of 45, which is too low to be proposed.
    EXPECT_FALSE(match("Jo", {person("p", "John", std::nullopt)}));
}

TEST(MatchFolder, OrderDecidesBetweenCandidates) {
    // Equal fuzzy scores: the earlier contact stays.
    auto tie = match("Jon Smith", {person("a", "John", "Smith"), person("b", "Jon", "Smithe")});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->contact_id, "a");
    EXPECT_EQ(tie->match_tier, "fuzzy");

    // A later exact hit beats an earlier fuzzy one.
    auto exact = match("Acme Holdings", {business("fuzzy", "Acme Holding", "company"),
                                         business("exact", "Acme Holdings", "business")});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->contact_id, "exact");
    EXPECT_EQ(exact->match_tier, "exact");
    EXPECT_EQ(exact->contact_type, "business");

    // A company without a business name is never proposed, even by its people's names.
    EXPECT_FALSE(match("Al Bo", {business("c", std::nullopt, "company", "Al", "Bo")}));
    // No type: proposed as "individual".
    auto untyped = match("Ann Lee", {person("u", "Ann", "Lee", std::nullopt)});
    ASSERT_TRUE(untyped);
    EXPECT_EQ(untyped->contact_type, "individual");
}

TEST(BulkPlan, AnswersMatchesRootFilesAndEveryContact) {
    // Covers a folder with a match, a folder without one, and a contact that has no usable name.
    ScanResult scan;
    scan.folders.push_back({"Acme", "/c/Acme", {}, 0, 0});
    scan.folders.push_back({"Nobody", "/c/Nobody", {}, 0, 0});
    scan.root_files.push_back({"n.txt", "/c/n.txt", 3, "text/plain", "n.txt"});
    const std::vector<Contact> contacts{business("x", std::nullopt, "company"),
                                        business("acme", "Acme", "company")};
    // The contacts go in twice: once to be matched, and once to be listed in full, including the
    // nameless one that can never match.
    const auto plan = plan_json(match_folders(scan, contacts), scan.root_files, contacts);
    // Comparing the dumped text fixes the key order as well as the values. An unmatched folder
    // keeps its entry with a null matchResult, absent names are written as null, and the root
    // file's fifth value is not written.
    EXPECT_EQ(plan.dump(),
              R"({"matches":[{"folderName":"Acme","folderPath":"/c/Acme","matchResult":)"
              R"({"contactId":"acme","contactName":"Acme","contactType":"company","score":100,)"
              R"("matchTier":"exact"}},{"folderName":"Nobody","folderPath":"/c/Nobody",)"
              R"("matchResult":null}],"rootFiles":[{"name":"n.txt","path":"/c/n.txt","size":3,)"
              R"("mimeType":"text/plain"}],"contacts":[{"_id":"x","firstName":null,)"
              R"("lastName":null,"businessName":null,"type":"company"},{"_id":"acme",)"
              R"("firstName":null,"lastName":null,"businessName":"Acme","type":"company"}]})");
}

} // namespace
} // namespace vantel::services
