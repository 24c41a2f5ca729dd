#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "integration/sync/local_sync_fixture.hpp"
#include "sync/local/file_watcher.hpp"
#include "unit/services/log_capture.hpp"

namespace vantel::sync::testing {
namespace {

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("vantel_fw_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Drive");
        drive = root / "Drive";
    }
    void TearDown() override {
        if (watcher) {
            watcher->stop();
        }
        fs::remove_all(root);
    }

    void start(std::size_t capacity = kWatchChannelCapacity) {
        channel = WatchChannel::bounded(capacity);
        auto started = FileWatcher::start(drive.string(), channel);
        ASSERT_TRUE(started) << started.error().to_string();
        watcher = std::move(*started);
    }

    // Receives until `predicate` holds for the events so far.
    std::vector<WatchEvent>
    collect(const std::function<bool(const std::vector<WatchEvent>&)>& done) {
        std::vector<WatchEvent> events;
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (!done(events) && std::chrono::steady_clock::now() < until) {
            if (auto ev = channel->recv_for(100ms)) {
                events.push_back(std::move(*ev));
            }
        }
        return events;
    }

    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    // The Drive folder is made (again): a rescan is asked for and the folder is watched.
    void expect_watched_once_made();

    fs::path root;
    fs::path drive;
    std::shared_ptr<WatchChannel> channel;
    std::unique_ptr<FileWatcher> watcher;
};

bool has(const std::vector<WatchEvent>& events, const std::string& rel, WatchEventKind kind) {
    return std::any_of(events.begin(), events.end(), [&](const WatchEvent& e) {
        return e.relative_path == rel && e.kind == kind;
    });
}

void FileWatcherTest::expect_watched_once_made() {
    fs::create_directories(drive);
    auto events = collect([](const auto& evs) { return has(evs, ".", WatchEventKind::Rescan); });
    ASSERT_TRUE(has(events, ".", WatchEventKind::Rescan));
    EXPECT_TRUE(watcher->watching());
    touch(drive / "new.pdf");
    events = collect([](const auto& evs) { return has(evs, "new.pdf", WatchEventKind::Created); });
    EXPECT_TRUE(has(events, "new.pdf", WatchEventKind::Created));
}

TEST_F(FileWatcherTest, CreateModifyRenameDelete) {
    fs::create_directories(drive / "sub");
    start();
    touch(drive / "sub/a.txt");
    auto events = collect([](auto& e) { return has(e, "sub/a.txt", WatchEventKind::Modified); });
    ASSERT_TRUE(has(events, "sub/a.txt", WatchEventKind::Created));
    EXPECT_EQ(events.front().path, (drive / "sub/a.txt").string());

    fs::rename(drive / "sub/a.txt", drive / "sub/b.txt");
    events = collect([](auto& e) { return e.size() >= 2; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              (WatchEvent{(drive / "sub/a.txt").string(), "sub/a.txt", WatchEventKind::Removed}));
    EXPECT_EQ(events[1].relative_path, "sub/b.txt");
    EXPECT_EQ(events[1].kind, WatchEventKind::Created);

    fs::remove(drive / "sub/b.txt");
    events = collect([](auto& e) { return !e.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WatchEventKind::Removed);

    // Moved out of the watched folder: a removal.
    touch(drive / "gone.txt");
    collect([](auto& e) { return has(e, "gone.txt", WatchEventKind::Modified); });
    fs::rename(drive / "gone.txt", root / "gone.txt");
    events = collect([](auto& e) { return !e.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WatchEventKind::Removed);
}

TEST_F(FileWatcherTest, NewFoldersAreWatchedAtOnceAndRenamedFoldersKeepTheirWatches) {
    start();
    fs::create_directories(drive / "a/b/c");
    touch(drive / "a/b/c/deep.txt");
    auto events =
        collect([](auto& e) { return has(e, "a/b/c/deep.txt", WatchEventKind::Created); });
    touch(drive / "a/b/c/sentinel");
    auto more = collect([](auto& e) { return has(e, "a/b/c/sentinel", WatchEventKind::Modified); });
    events.insert(events.end(), more.begin(), more.end());
    EXPECT_TRUE(has(events, "a", WatchEventKind::Created));
    EXPECT_TRUE(has(events, "a/b/c", WatchEventKind::Created));
    // Each creation is reported once, whether the scan or the kernel saw it first.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](auto& e) {
                                return e.relative_path == "a/b/c/deep.txt" &&
                                       e.kind == WatchEventKind::Created;
                            }),
              1);

    fs::rename(drive / "a", drive / "z");
    events = collect([](auto& e) { return e.size() >= 2; });
    EXPECT_TRUE(has(events, "a", WatchEventKind::Removed));
    EXPECT_TRUE(has(events, "z", WatchEventKind::Created));
    touch(drive / "z/b/c/later.txt");
    events = collect([](auto& e) { return has(e, "z/b/c/later.txt", WatchEventKind::Modified); });
    EXPECT_TRUE(has(events, "z/b/c/later.txt", WatchEventKind::Created));
    EXPECT_FALSE(has(events, "z/b/c/deep.txt", WatchEventKind::Created)); // not re-reported
}

TEST_F(FileWatcherTest, StalledConsumerLosesNothingAndStopWakesABlockedSender) {
    start();
    for (int i = 0; i < 300; ++i) {
        std::ofstream(drive / ("f" + std::to_string(i) + ".txt")) << i;
    }
    ASSERT_TRUE(eventually([&] { return channel->size() == kWatchChannelCapacity; }));
    std::set<std::string> created;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (created.size() < 300 && std::chrono::steady_clock::now() < until) {
        if (auto ev = channel->recv_for(100ms); ev && ev->kind == WatchEventKind::Created) {
            created.insert(ev->relative_path);
        }
    }
    EXPECT_EQ(created.size(), 300u);

    // Fill the channel again so that the watcher's thread waits in its send, then stop.
    for (int i = 0; i < 300; ++i) {
        std::ofstream(drive / ("g" + std::to_string(i) + ".txt")) << i;
    }
    ASSERT_TRUE(eventually([&] { return channel->size() == kWatchChannelCapacity; }));
    const auto before = std::chrono::steady_clock::now();
    watcher->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(channel->closed());
}

TEST_F(FileWatcherTest, ClosingTheChannelReleasesABlockedWatcher) {
    start(4);
    for (int i = 0; i < 20; ++i) {
        touch(drive / ("f" + std::to_string(i)));
    }
    ASSERT_TRUE(eventually([&] { return channel->size() == 4; }));
    channel->close(); // the receiver is gone: further events are dropped
    touch(drive / "after");
    const auto before = std::chrono::steady_clock::now();
    watcher->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// A Drive folder that is not there (a disk not mounted) is waited for, then rescanned.
TEST_F(FileWatcherTest, StartOnAMissingFolderWaitsForIt) {
    fs::remove_all(drive);
    start();
    EXPECT_FALSE(watcher->watching());
    expect_watched_once_made();
}

TEST_F(FileWatcherTest, SymbolicLinkLoopsAreNotFollowed) {
    fs::create_directories(drive / "d");
    fs::create_directory_symlink(drive, drive / "d/loop");
    fs::create_directory_symlink("../d", drive / "d/up");
    start();
    fs::create_directories(root / "outside/inner");
    fs::create_directory_symlink(drive / "d", root / "outside/inner/back");
    fs::rename(root / "outside", drive / "moved");
    touch(drive / "sentinel");
    auto events = collect([](auto& e) { return has(e, "sentinel", WatchEventKind::Modified); });
    EXPECT_TRUE(has(events, "moved/inner/back", WatchEventKind::Created));
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](auto& e) {
        return e.relative_path.starts_with("moved/inner/back/");
    }));
}

// A folder renamed from a hidden name (never watched) to a visible one is watched from then on,
// and its content is reported; the creation side of a move names the old path.
TEST_F(FileWatcherTest, FolderRenamedFromAHiddenNameIsWatched) {
    fs::create_directories(drive / ".partial");
    touch(drive / ".partial/inside.pdf");
    touch(drive / "a.pdf");
    start();
    fs::rename(drive / "a.pdf", drive / "b.pdf");
    fs::rename(drive / ".partial", drive / "Visible");
    auto events = collect(
        [](const auto& evs) { return has(evs, "Visible/inside.pdf", WatchEventKind::Created); });
    EXPECT_TRUE(has(events, "Visible/inside.pdf", WatchEventKind::Created));
    const auto renamed = std::find_if(events.begin(), events.end(), [](const WatchEvent& e) {
        return e.relative_path == "b.pdf" && e.kind == WatchEventKind::Created;
    });
    ASSERT_NE(renamed, events.end());
    EXPECT_EQ(renamed->moved_from, "a.pdf");
    touch(drive / "Visible/later.pdf");
    events = collect(
        [](const auto& evs) { return has(evs, "Visible/later.pdf", WatchEventKind::Created); });
    EXPECT_TRUE(has(events, "Visible/later.pdf", WatchEventKind::Created));
}

// The Drive folder deleted and made again while watched: the watcher says it is not watching
// while the folder is gone, then watches the new folder and asks for a rescan.
TEST_F(FileWatcherTest, DriveFolderDeletedAndRecreatedIsWatchedAgain) {
    start();
    fs::remove_all(drive);
    // The loss itself is told, so that the receiver looks before it takes anything as deleted.
    auto lost = collect([](const auto& evs) { return has(evs, ".", WatchEventKind::Rescan); });
    ASSERT_TRUE(has(lost, ".", WatchEventKind::Rescan));
    EXPECT_FALSE(watcher->watching());
    expect_watched_once_made();
}

// Runs `body` in a child process as a user without root's right to read every folder: root
// itself when the tests do not run as root, else "nobody" on a tree handed over to it. The
// child's exit code is `body`'s; a child that hangs is killed after 60 s.
int run_without_root(const fs::path& tree, const std::function<int()>& body) {
    const bool as_root = ::geteuid() == 0;
    const passwd* nobody = as_root ? ::getpwnam("nobody") : nullptr;
    if (as_root && nobody == nullptr) {
        return -1;
    }
    if (as_root) {
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                return -1;
            }
        }
        if (::lchown(tree.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            return -1;
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                        ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// One folder the watcher may not read is logged by name and skipped: the rest of the Drive is
// watched, and the watcher says it is running.
TEST_F(FileWatcherTest, AnUnreadableSubfolderIsSkippedAndTheRestIsWatched) {
    fs::create_directories(drive / "open");
    fs::create_directories(drive / "closed/inner");
    fs::create_directories(drive / "later");
    const int code = run_without_root(root, [&]() -> int {
        fs::permissions(drive / "closed", fs::perms::none);
        if (::access((drive / "closed").c_str(), R_OK) == 0) {
            return 101; // still readable: the test would prove nothing
        }
        vantel::test::LogCapture logs("vantel_desktop_lib::sync::local_watcher");
        auto events = WatchChannel::bounded(64);
        auto started = FileWatcher::start(drive.string(), events);
        if (!started) {
            std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
            return 1;
        }
        auto& watcher = **started;
        std::ofstream(drive / "open/new.pdf") << "x";
        std::ofstream(drive / "later/deep.pdf") << "x";
        std::set<std::string> created;
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (created.size() < 2 && std::chrono::steady_clock::now() < until) {
            if (auto ev = events->recv_for(100ms); ev && ev->kind == WatchEventKind::Created) {
                created.insert(ev->relative_path);
            }
        }
        const bool running = watcher.watching();
        watcher.stop();
        fs::permissions(drive / "closed", fs::perms::owner_all); // so that it can be removed
        if (created != std::set<std::string>{"open/new.pdf", "later/deep.pdf"}) {
            return 2;
        }
        if (!running) {
            return 3;
        }
        const std::string expected = "error: Cannot watch " + (drive / "closed").string() + ": ";
        if (logs.joined().find(expected) == std::string::npos) {
            std::fprintf(stderr, "log:\n%s", logs.joined().c_str());
            return 4;
        }
        return 0;
    });
    if (code == -1 || code == 100) {
        GTEST_SKIP() << "cannot run a process without root's read rights here";
    }
    EXPECT_NE(code, 101) << "the folder stayed readable";
    EXPECT_NE(code, 1) << "the watcher failed to start";
    EXPECT_NE(code, 2) << "events of watchable folders were missed";
    EXPECT_NE(code, 3) << "the watcher does not say it is running";
    EXPECT_NE(code, 4) << "the skipped folder was not logged by name";
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace vantel::sync::testing
