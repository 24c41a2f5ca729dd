/*
 * Checks how a sync status text turns into a tray tooltip and icon. The first tests call the
 * functions that choose an index, a tooltip and the pixels of a disc; the others go through
 * update_tray_icon and read back what the recording handle was given. A status shows only while a
 * tray is marked as created and the menu is in its signed-in state, so the fixture sets up both
 * before each test. For disc statuses the recorded icon is a path, and the PNG behind it is
 * examined too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include "commands/tray_status.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/tray.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::commands {
namespace {

std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, int x, int y) {
    // Rows follow one another with four bytes a pixel, so (16, 3) on the 32-pixel-wide icon starts
    // at byte (3 * 32 + 16) * 4 = 448. Both coordinates must lie in 0 to 31.
    const auto at = static_cast<std::size_t>((y * kTrayIconSize + x) * 4);
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(TrayStatus, StatusTextsPickTheirIndexAndTooltip) {
    struct Case {
        const char* status;
        int index;
        const char* tooltip;
    };
    // Matching is exact and case-sensitive: "Syncing", an unknown word and the empty text all fall
    // back to index 0, the same as "idle".
    const Case cases[] = {
        {"syncing", 1, "Vantel Desktop - Syncing..."},
        {"offline", 2, "Vantel Desktop - Offline"},
        {"error", 3, "Vantel Desktop - Error"},
        // Changes still waiting to be sent are not "Synced".
        {"pending", 4, "Vantel Desktop - Changes waiting to be sent"},
        {"idle", 0, "Vantel Desktop - Synced"},
        {"", 0, "Vantel Desktop - Synced"},
        {"Syncing", 0, "Vantel Desktop - Synced"},
        {"busy", 0, "Vantel Desktop - Synced"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_status_index(c.status), c.index) << c.status;
        EXPECT_EQ(tray_tooltip(c.index), c.tooltip) << c.status;
    }
}

TEST(TrayStatus, TheDiscIsCentredOnPixelSixteenWithASoftEdge) {
    // The centre is pixel (16, 16), so the disc is not symmetric in the square: column 31 is 15
    // away, column 0 is 16 away. Alpha is full up to distance 14, where (15 - 14) * 255 = 255, and
    // reaches 0 at 15.
    const auto disc = draw_status_disc({239, 68, 68});
    ASSERT_EQ(disc.size(), 4096U);
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(pixel(disc, 16, 16), (Px{239, 68, 68, 255}));
    EXPECT_EQ(pixel(disc, 16, 3), (Px{239, 68, 68, 255}));
    EXPECT_EQ(pixel(disc, 16, 2), (Px{239, 68, 68, 255})); // distance exactly 14
    EXPECT_EQ(pixel(disc, 16, 1), (Px{0, 0, 0, 0}));       // distance 15
    EXPECT_EQ(pixel(disc, 0, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(pixel(disc, 31, 16), (Px{0, 0, 0, 0}));
    // (6, 5): distance sqrt(221) = 14.866, alpha (15 - d) * 255 cut toward zero.
    EXPECT_EQ(pixel(disc, 6, 5)[3], 34);
}

// Tray changes land on the recording handle; disc files in a throwaway cache folder.
struct TrayCommand : ::testing::Test {
    vantel::testing::TempDir cache;
    framework::RecordingAppHandle app;
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        // Without this mark update_tray_icon succeeds but changes nothing, and the tooltip and
        // icon checks would fail.
        lib::mark_tray_created(true);
        lib::update_tray_menu(app, true);
    }
    void TearDown() override {
        lib::update_tray_menu(app, false);
        // The mark is set without a handle, so it does not go away with the fixture's app and has
        // to be cleared for the next test.
        lib::mark_tray_created(false);
        ::unsetenv("XDG_CACHE_HOME");
    }
};

TEST_F(TrayCommand, AStatusArrivingAfterSignOutLeavesTheSignedOutTray) {
    ASSERT_TRUE(update_tray_icon(app, "error"));
    lib::update_tray_menu(app, false);
    for (const char* status : {"idle", "syncing"}) {
        // Signed out, the call still reports success; the status is dropped in favour of the plain
        // name and the empty icon.
        ASSERT_TRUE(update_tray_icon(app, status));
        EXPECT_EQ(app.tray_tooltip(), "Vantel Desktop") << status;
        EXPECT_EQ(app.tray_icon(), "") << status;
    }
    lib::update_tray_menu(app, true); // signed in again: the status shows
    ASSERT_TRUE(update_tray_icon(app, "idle"));
    EXPECT_EQ(app.tray_tooltip(), "Vantel Desktop - Synced");
}

TEST_F(TrayCommand, ADiscStatusShowsItsPngFileAndTooltip) {
    for (int round = 0; round < 2; ++round) { // the same status twice: same outcome
        ASSERT_TRUE(update_tray_icon(app, "offline"));
        EXPECT_EQ(app.tray_tooltip(), "Vantel Desktop - Offline");
        const std::string icon = app.tray_icon();
        ASSERT_TRUE(icon.ends_with("/tray-offline.png")) << icon;
        GError* error = nullptr;
        GdkPixbuf* loaded = gdk_pixbuf_new_from_file(icon.c_str(), &error);
        ASSERT_NE(loaded, nullptr) << error->message;
        EXPECT_EQ(gdk_pixbuf_get_width(loaded), 32);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(loaded));
        // Rows in a pixbuf may be padded, so the row offset uses the rowstride and not 32 * 4. The
        // column offset of 16 * 4 relies on the alpha channel checked above.
        const auto* px =
            gdk_pixbuf_get_pixels(loaded) + 16 * gdk_pixbuf_get_rowstride(loaded) + 16 * 4;
        EXPECT_EQ(px[0], 234);
        EXPECT_EQ(px[1], 179);
        EXPECT_EQ(px[2], 8);
        EXPECT_EQ(px[3], 255);
        g_object_unref(loaded);
    }
}

// Rewriting an unchanged disc would make the desktop's icon theme reload on the main loop; a
// file that no longer holds the picture is still replaced.
TEST_F(TrayCommand, AnUnchangedDiscIsNotRewrittenAChangedOneIs) {
    // Replacing a file by renaming a new one over it changes the inode number, so an equal number
    // shows that no new file took its place.
    const auto inode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    };
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    ASSERT_TRUE(update_tray_icon(app, "syncing"));
    const std::string icon = app.tray_icon();
    const auto first = inode(icon);
    const auto picture = read(icon);
    // Going through idle makes the second "syncing" a real change of icon, not a repeat of the
    // status already shown.
    ASSERT_TRUE(update_tray_icon(app, "idle"));
    ASSERT_TRUE(update_tray_icon(app, "syncing"));
    EXPECT_EQ(app.tray_icon(), icon);
    EXPECT_EQ(inode(icon), first);

    // The temporary stream closes at the end of this statement, so the damaged content is in the
    // file before the next update looks at it.
    std::ofstream(icon, std::ios::binary | std::ios::trunc) << "not a picture";
    ASSERT_TRUE(update_tray_icon(app, "syncing"));
    EXPECT_EQ(read(icon), picture);
}

TEST_F(TrayCommand, IdleShowsTheApplicationIconAndNoTrayMeansNothingToDo) {
    ASSERT_TRUE(update_tray_icon(app, "syncing"));
    ASSERT_TRUE(update_tray_icon(app, "idle"));
    EXPECT_EQ(app.tray_icon(), ""); // the application's own icon
    EXPECT_EQ(app.tray_tooltip(), "Vantel Desktop - Synced");

    // With no tray the "error" status is accepted and ignored: the tooltip stays at the text left
    // by "idle".
    lib::mark_tray_created(false);
    ASSERT_TRUE(update_tray_icon(app, "error"));
    EXPECT_EQ(app.tray_tooltip(), "Vantel Desktop - Synced");
}

} // namespace
} // namespace vantel::commands
