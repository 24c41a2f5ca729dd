/*
 * Covers a clash between a local edit and a newer version on the service: when it is detected,
 * which resolution applies, what action follows and how it is shown. decide_conflict gives a
 * verdict from the remote record, the stored row and whether an update is queued. A
 * PendingConflict plus a resolution gives one action, and keeping both versions needs a copy name
 * built from a time stamp. Tests that check such names take their time from may_first_1430, which
 * also fixes the time zone. The last test covers the texts used as sync positions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "sync/engine/conflict_detection.hpp"
#include "sync/engine/conflicts.hpp"
#include "sync/remote/sync_pull.hpp"
#include "unit/sync/remote_records.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {
namespace {

using testing::file;

// 14:30:05 on 1 May 2024 in the process's time zone, set to UTC for these tests.
std::chrono::system_clock::time_point may_first_1430() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The zone has to be set before a stamp is formatted; the text itself ends in Z and names the
    // same instant in any zone.
    return *utils::parse_timestamp("2024-05-01T14:30:05.000Z");
}

TEST(ConflictCopyName, SplitsAtTheLastDot) {
    const auto at = may_first_1430();
    // Only the last extension moves behind the stamp. For ".profile" the last dot is the first
    // character, so the stem is empty and the stamp comes first.
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report (conflict 20240501_143005).pdf"},
        {"archive.tar.gz", "archive.tar (conflict 20240501_143005).gz"},
        {"README", "README (conflict 20240501_143005)"},
        {".profile", " (conflict 20240501_143005).profile"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(make_conflict_copy_name(name, at), expected) << name;
    }
}

// A copy's name fits a file name's 255 bytes: the stem is cut (on a character boundary), the
// stamp, the number and the extension stay.
TEST(ConflictCopyName, FitsAFileNameAndNumbersAfterTheStamp) {
    const auto at = may_first_1430();
    const std::string stamp = " (conflict 20240501_143005)";
    // 236 + 4 bytes would fit as a name, but the 27 bytes of the stamp bring it to 267, which is
    // 12 too many.
    const std::string long_stem(236, 'x');
    const auto copy = make_conflict_copy_name(long_stem + ".pdf", at);
    // 255 - 27 - 4 leaves 224 bytes for the stem.
    EXPECT_EQ(copy, std::string(255 - stamp.size() - 4, 'x') + stamp + ".pdf");
    const auto second = numbered_copy_name(copy, 2);
    // " (2)" and ".pdf" take 8 bytes, so the stem shrinks again, to 220; cutting at the end of the
    // name would lose the number or the extension.
    EXPECT_EQ(second, std::string(255 - stamp.size() - 8, 'x') + stamp + " (2).pdf");

    // "é" is two bytes: never cut in half.
    std::string accents;
    // 120 characters of two bytes make 240 bytes, again too long once the stamp and ".txt" are
    // added.
    for (int i = 0; i < 120; ++i) {
        accents += "\u00e9";
    }
    const auto cut = make_conflict_copy_name(accents + ".txt", at);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.starts_with("\u00e9")) << cut;
    // Taking off the stamp and the 4 bytes of ".txt" leaves the stem; an even length means whole
    // two-byte characters.
    EXPECT_EQ((cut.size() - stamp.size() - 4) % 2, 0u);

    // Number 1 stands for the plain name, so a loop that counts up from 1 tries the unnumbered
    // copy first.
    EXPECT_EQ(numbered_copy_name("report (conflict 20240501_143005).pdf", 1),
              "report (conflict 20240501_143005).pdf");
    EXPECT_EQ(numbered_copy_name("report (conflict 20240501_143005).pdf", 3),
              "report (conflict 20240501_143005) (3).pdf");
    EXPECT_EQ(numbered_copy_name("README (conflict 20240501_143005)", 2),
              "README (conflict 20240501_143005) (2)");
}

// The copy is named after the file's local name, made safe: never after the service's raw text.
TEST(ConflictAction, KeepBothNamesTheCopyAfterTheLocalName) {
    const auto at = may_first_1430();
    // The values are, in order: file id, file name, local path, local time and size, remote time
    // and size, and who changed it remotely. Here the service's name tries to climb out of the
    // folder while the local path is harmless.
    const PendingConflict hostile{"f1", "../../escaped.pdf", "General/escaped.pdf", "t", 4, "t2",
                                  5,    std::nullopt};
    EXPECT_EQ(
        std::get<KeepBoth>(conflict_action(hostile, Resolution::KeepBoth, at)).conflict_copy_name,
        "escaped (conflict 20240501_143005).pdf");
    // With no local path there is no local name to use; whatever name results must still hold no
    // slash, so that the copy stays in its folder.
    const PendingConflict no_path{"f1", "../../escaped.pdf", "", "t", 4, "t2", 5, std::nullopt};
    const auto name =
        std::get<KeepBoth>(conflict_action(no_path, Resolution::KeepBoth, at)).conflict_copy_name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
}

TEST(ConflictAction, EachResolutionAndItsLogForm) {
    const auto at = may_first_1430();
    // The quotes in the service's file name never reach the expected texts: the paths and the copy
    // name come from "General/r.pdf".
    const PendingConflict conflict{"f1", "Report \"Q1\".pdf", "General/r.pdf", "t", 4, "t2",
                                   5,    std::nullopt};
    EXPECT_EQ(debug_string(conflict_action(conflict, Resolution::KeepLocal, at)),
              R"(UploadLocal { file_id: "f1", local_path: "General/r.pdf" })");
    EXPECT_EQ(debug_string(conflict_action(conflict, Resolution::KeepRemote, at)),
              R"(DownloadRemote { file_id: "f1", local_path: "General/r.pdf" })");
    EXPECT_EQ(debug_string(conflict_action(conflict, Resolution::KeepBoth, at)),
              R"(KeepBoth { file_id: "f1", local_path: "General/r.pdf", conflict_copy_name: )"
              R"("r (conflict 20240501_143005).pdf" })");
    // Skipping touches no file, so its text carries the id alone.
    EXPECT_EQ(debug_string(conflict_action(conflict, Resolution::Skip, at)),
              R"(Skip { file_id: "f1" })");

    // Control characters are escaped, and a long path is shown whole, not cut as log texts are.
    const std::string long_folder(2000, 'x');
    const PendingConflict odd{"f\n2", "a.pdf",     long_folder + "/a\tb.pdf", "t", 4, "t2",
                              5,      std::nullopt};
    EXPECT_EQ(debug_string(conflict_action(odd, Resolution::KeepLocal, at)),
              R"(UploadLocal { file_id: "f\n2", local_path: ")" + long_folder + R"(/a\tb.pdf" })");
}

TEST(ConflictResolution, UserTextsAndSettingTexts) {
    EXPECT_EQ(parse_user_resolution("keep_local"), Resolution::KeepLocal);
    EXPECT_EQ(parse_user_resolution("keep_remote"), Resolution::KeepRemote);
    EXPECT_EQ(parse_user_resolution("keep_both"), Resolution::KeepBoth);
    EXPECT_EQ(parse_user_resolution("skip"), Resolution::Skip);
    // "ask" is a setting, not an answer a user can give, and the match is exact, including case.
    EXPECT_EQ(parse_user_resolution("ask"), std::nullopt);
    EXPECT_EQ(parse_user_resolution("Keep_Local"), std::nullopt);

    // No value here means that nothing is resolved automatically and the conflict waits for the
    // user. An unset setting and "ask" both lead there.
    EXPECT_EQ(automatic_resolution(std::nullopt), std::nullopt);
    EXPECT_EQ(automatic_resolution("ask"), std::nullopt);
    EXPECT_EQ(automatic_resolution("keep_local"), Resolution::KeepLocal);
    EXPECT_EQ(automatic_resolution("keep_remote"), Resolution::KeepRemote);
    EXPECT_EQ(automatic_resolution("keep_both"), Resolution::KeepBoth);
    // An unknown setting falls back to keeping both, the choice that discards neither version.
    EXPECT_EQ(automatic_resolution("whatever"), Resolution::KeepBoth);
}

TEST(PendingConflictJson, KeysInOrderAndAbsentValuesAsNull) {
    // An empty text stays an empty text in the JSON; only a missing optional becomes null. The
    // comparison is on the dumped text, so key order counts as well.
    const PendingConflict conflict{"f1", "a.pdf", "", "", std::nullopt, "t2", 7, std::nullopt};
    EXPECT_EQ(to_json(conflict).dump(),
              R"({"file_id":"f1","file_name":"a.pdf","local_path":"","local_modified_at":"",)"
              R"("local_size":null,"remote_modified_at":"t2","remote_size":7,)"
              R"("remote_modified_by":null})");
}

// Builds a file row that differs between cases only in status, local time and the last remote time
// seen; the last sync time is the same throughout.
database::SyncStateRecord row(std::string status, std::optional<std::string> local_updated_at,
                              std::optional<std::string> remote_updated_at) {
    database::SyncStateRecord r;
    r.id = "f1";
    r.type = "file";
    r.name = "a.pdf";
    r.local_path = "General/a.pdf";
    r.sync_status = std::move(status);
    r.local_updated_at = std::move(local_updated_at);
    r.remote_updated_at = std::move(remote_updated_at);
    r.last_synced_at = "2024-05-01T10:00:00.000Z";
    return r;
}

// The rule never compares the service's times with the client's clock or a file's time: a local
// edit time far ahead of (or behind) the service's says nothing; only "the service has a
// version this row has not seen" and "an edit waits to be sent" count.
TEST(DecideConflict, EditWaitingAndServiceMovedOn) {
    // What the row has seen of the service. A remote time equal to it means that nothing new has
    // arrived.
    const std::string seen = "2024-05-01T10:00:00.000Z";
    const std::string newer = "2024-05-01T09:59:00.000Z"; // differs, though earlier by the text
    auto remote = file("f1", "a.pdf");
    struct Case {
        const char* name;
        database::SyncStateRecord row;
        bool queued;
        std::string remote_updated;
        bool remote_deleted;
        ConflictVerdict expected;
    };
    // An edit counts as waiting when an update is queued, even with status "synced", or when the
    // status is "modified" and a local time is recorded. A row with no remote time has not seen
    // the current version, so an edit on it conflicts. A remote deletion gives None despite the
    // edit, and a row already in "conflict" gives Held instead of a second conflict.
    const Case cases[] = {
        {"modified, service moved on", row("modified", "2020-01-01T00:00:00.000Z", seen), false,
         newer, false, ConflictVerdict::Conflict},
        {"queued update only, service moved on", row("synced", std::nullopt, seen), true, newer,
         false, ConflictVerdict::Conflict},
        {"modified, service unchanged", row("modified", "2030-01-01T00:00:00.000Z", seen), false,
         seen, false, ConflictVerdict::None},
        {"modified without a local time", row("modified", std::nullopt, seen), false, newer, false,
         ConflictVerdict::None},
        {"synced, service moved on", row("synced", seen, seen), false, newer, false,
         ConflictVerdict::None},
        {"row never saw the service", row("modified", seen, std::nullopt), false, newer, false,
         ConflictVerdict::Conflict},
        {"deleted on the service", row("modified", seen, seen), true, newer, true,
         ConflictVerdict::None},
        {"already held", row("conflict", seen, seen), false, newer, false, ConflictVerdict::Held},
        {"waiting for a download", row("pending_download", std::nullopt, seen), false, newer, false,
         ConflictVerdict::None},
    };
    for (const auto& c : cases) {
        // The remote record is shared by the cases, so both fields are set each time and nothing
        // carries over from the case before.
        remote.updated_at = c.remote_updated;
        remote.is_deleted = c.remote_deleted;
        EXPECT_EQ(decide_conflict({&remote, c.row, c.queued}), c.expected) << c.name;
    }
    // A queued update without a row is not enough for a conflict.
    EXPECT_EQ(decide_conflict({&remote, std::nullopt, true}), ConflictVerdict::None) << "no row";
}

TEST(SyncPosition, CursorFormAndTextsThatAreNoTimes) {
    // The offset is taken off, so 14:34 at +02:00 becomes 12:34 UTC, and milliseconds are written
    // even when the input has none.
    EXPECT_EQ(since_text("2024-05-01T14:34:56.789+02:00"), "2024-05-01T12:34:56.789Z");
    EXPECT_EQ(since_text("2024-05-01T12:34:56Z"), "2024-05-01T12:34:56.000Z");
    // A text that cannot be read as a time passes through unchanged instead of being dropped.
    EXPECT_EQ(since_text("not a time"), "not a time");
    EXPECT_EQ(next_sync_position(""), "");
    EXPECT_EQ(next_sync_position("2024-05-01T12:34:56.789Z"), "2024-05-01T12:34:56.789Z");
}

} // namespace
} // namespace vantel::sync
