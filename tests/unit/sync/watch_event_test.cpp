/*
 * Feeds filter_watch_event a Drive folder and the full path of a change, and checks whether the
 * event is kept. A kept event carries the path relative to the folder, the full path as given and
 * the kind.
 */
#include <gtest/gtest.h>

#include "sync/local/watch_event.hpp"

namespace vantel::sync {
namespace {

// The rows pin the edges of each rule. "Vantel Drive2" begins with the folder's text but is not
// below it. The .vantel suffix is matched by case, autorun.inf at the end of a name is not. "~$"
// drops a file only at the start of its name.
TEST(FilterWatchEvent, Table) {
    const std::string drive = "/home/kim/Vantel Drive";
    struct {
        std::string drive;
        std::string path;
        const char* relative; // nullptr: dropped
    } cases[] = {
        {drive, drive + "/a.pdf", "a.pdf"},
        {drive + "/", drive + "/Contacts/Ann/a.pdf", "Contacts/Ann/a.pdf"},
        {drive, drive, nullptr},
        {drive, drive + "/", nullptr},
        {drive, drive + "/.DS_Store", nullptr},
        {drive, drive + "/.git/config", nullptr},
        {drive, drive + "/General/.hidden/x.pdf", nullptr},
        {drive, drive + "/General/.vantel", nullptr},
        {drive, drive + "/General/invoice.pdf.vantel", nullptr},
        {drive, drive + "/General/invoice.pdf.VANTEL", "General/invoice.pdf.VANTEL"},
        {drive, drive + "/General/AUTORUN.INF", nullptr},
        {drive, drive + "/General/myautorun.inf", nullptr},
        // Editors' lock files beside an open document.
        {drive, drive + "/Contacts/Ann/~$report.docx", nullptr},
        {drive, drive + "/Contacts/Ann/.~lock.report.odt#", nullptr},
        {drive, drive + "/Contacts/Ann/report~$.docx", "Contacts/Ann/report~$.docx"},
        {drive, "/home/kim/Vantel Drive2/a.pdf", nullptr},
        {drive, "/elsewhere/a.pdf", nullptr},
        // A Drive folder below a dot-folder still reports its changes.
        {"/home/kim/.config/Drive", "/home/kim/.config/Drive/a.pdf", "a.pdf"},
    };
    for (const auto& c : cases) {
        const auto event = filter_watch_event(c.drive, c.path, WatchEventKind::Created);
        if (c.relative == nullptr) {
            EXPECT_FALSE(event) << c.path;
            continue;
        }
        ASSERT_TRUE(event) << c.path;
        EXPECT_EQ(event->relative_path, c.relative);
        EXPECT_EQ(event->path, c.path);
        EXPECT_EQ(event->kind, WatchEventKind::Created);
    }
}

TEST(FilterWatchEvent, NamesInvalidUtf8ValidlyAndKeepsTheRealPathToReadIt) {
    const auto event = filter_watch_event("/d", "/d/bad\xFFname", WatchEventKind::Modified);
    ASSERT_TRUE(event);
    // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD. The full
    // path below keeps FF, since the file can only be opened by its real bytes.
    EXPECT_EQ(event->relative_path, "bad\xEF\xBF\xBDname");
    EXPECT_EQ(event->path, "/d/bad\xFFname");
}

} // namespace
} // namespace vantel::sync
