#include "integration/sync/local_sync_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "database/settings.hpp"
#include "sync/local/removal_notice.hpp"

// Removals held by the local-change task are weighed together once they stop coming, step by
// step on the task's clock (no watcher): none is queued while more keep coming, and beyond the
// large-share rule none is queued at all.
namespace vantel::sync::testing {
namespace {

using database::ChangeOperation;

class RemovalWindowTest;

struct Shape {
    std::string what;
    // Removes on disk and hands the task the events, with `step` between removals.
    std::function<void(RemovalWindowTest&)> remove;
    std::size_t deletes_queued;   // file and folder deletes
    std::optional<int> held_back; // the files the notice names
};

class RemovalWindowTest : public LocalSyncTest, public ::testing::WithParamInterface<Shape> {
public:
    using LocalSyncTest::base;
    using LocalSyncTest::drive;
    using LocalSyncTest::full;

    // 30 files: 22 in "General/Big", 8 in "General".
    void SetUp() override {
        LocalSyncTest::SetUp();
        ASSERT_TRUE(
            db->set_setting(database::setting_keys::kLastSyncedAt, "2020-01-01T00:00:00.000Z"));
        track_folder("big", "folder", "General/Big");
        for (int i = 0; i < 22; ++i) {
            track_file(fmt::format("b{}", i), fmt::format("General/Big/f{}.pdf", i), "big");
        }
        for (int i = 0; i < 8; ++i) {
            track_file(fmt::format("g{}", i), fmt::format("General/g{}.pdf", i), "general");
        }
        processor = std::make_unique<LocalChangeProcessor>(context(), LocalChangeHooks{wake, {}});
    }

    void removed(const std::string& rel) {
        processor->handle(WatchEvent{full(rel), rel, WatchEventKind::Removed});
    }
    // The removals keep coming: a pass of the task between two of them queues nothing.
    void step() {
        clock->advance(1500ms);
        processor->on_idle();
        EXPECT_TRUE(pending().empty()) << "queued while the removals went on";
    }
    void remove_files(const std::string& stem, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string rel = fmt::format("General/{}{}.pdf", stem, i);
            fs::remove(drive / rel);
            removed(rel);
            step();
        }
    }

    std::unique_ptr<LocalChangeProcessor> processor;
};

TEST_P(RemovalWindowTest, RemovalsAreWeighedTogetherOnceTheyStop) {
    const auto& shape = GetParam();
    shape.remove(*this);
    processor->on_idle(); // within the quiet spell after the last removal
    EXPECT_TRUE(pending().empty());
    clock->advance(3s);
    processor->on_idle();

    const auto queued = pending();
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                            [](const auto& change) {
                                return change.operation == ChangeOperation::Delete ||
                                       change.operation == ChangeOperation::DeleteFolder;
                            }),
              static_cast<std::ptrdiff_t>(shape.deletes_queued));
    const auto notice = read_removal_notice(*db);
    ASSERT_TRUE(notice);
    const auto position = db->get_setting(database::setting_keys::kLastSyncedAt);
    ASSERT_TRUE(position);
    if (shape.held_back) {
        ASSERT_TRUE(*notice);
        EXPECT_EQ((*notice)->message,
                  fmt::format("{} of 30 tracked files were removed from {}; not deleting them "
                              "on the service",
                              *shape.held_back, drive.string()));
        EXPECT_FALSE(*position) << "no rebuild asked for";
        EXPECT_EQ(state("b0")->sync_status, "synced");
    } else {
        EXPECT_FALSE(*notice);
        EXPECT_TRUE(*position);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RemovalWindowTest,
    ::testing::Values(Shape{"most files, one every 1.5 seconds",
                            [](RemovalWindowTest& t) { t.remove_files("Big/f", 22); }, 0, 22},
                      Shape{"a few files, one every 1.5 seconds",
                            [](RemovalWindowTest& t) { t.remove_files("g", 3); }, 3, std::nullopt},
                      // One event for the folder: its delete would take every file below it.
                      Shape{"a folder moved out of the Drive",
                            [](RemovalWindowTest& t) {
                                fs::rename(t.drive / "General/Big", t.base / "Big");
                                t.removed("General/Big");
                            },
                            0, 22},
                      // A move within the Drive is no removal of content: its deletes (the folder's
                      // and each file's below it) and uploads go out.
                      Shape{"a folder moved to another folder of the Drive",
                            [](RemovalWindowTest& t) {
                                fs::create_directories(t.drive / "General/Archive");
                                fs::rename(t.drive / "General/Big",
                                           t.drive / "General/Archive/Big");
                                t.removed("General/Big");
                                WatchEvent created{t.full("General/Archive/Big"),
                                                   "General/Archive/Big", WatchEventKind::Created};
                                created.moved_from = "General/Big";
                                t.processor->handle(created);
                            },
                            23, std::nullopt}),
    [](const auto& info) {
        std::string name;
        for (const char c : info.param.what) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

} // namespace
} // namespace vantel::sync::testing
