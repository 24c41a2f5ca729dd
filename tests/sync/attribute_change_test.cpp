#include "sync/sync_harness.hpp"

#include <unistd.h>

// What the service holds is content: a change of permissions or owner across the Drive
// (`chmod -R go-w`, `chown -R`) sends nothing, while an edit still goes up.
namespace vantel::sync::harness {
namespace {

class AttributeChange : public SyncHarness {
public:
    std::size_t uploads() { return server.requests("POST", "upload-url").size(); }

    // `chmod -R go-w` then `chown -R` to the owner it has, over everything in the Drive; symbolic
    // links are not followed, as the tools do by default.
    void chmod_and_chown_all() {
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::end(it); ++it) {
            const auto& path = it->path();
            fs::permissions(path, fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove | fs::perm_options::nofollow);
            ASSERT_EQ(::lchown(path.c_str(), ::getuid(), ::getgid()), 0) << path;
        }
    }
};

TEST_F(AttributeChange, PermissionsAndOwnerAloneSendNothingWhileAnEditStillGoesUp) {
    // Files that came down from the service and files that went up from here.
    const auto memo = remote_add("memo.txt", "memo");
    remote_add("brief.txt", "brief for ann", {std::nullopt, ann, std::nullopt});
    local_write("General/Plans/plan.txt", "my plan");
    local_write("General/notes.txt", "my notes");
    converge();
    ASSERT_TRUE(row_at("General/Plans/plan.txt") && row_at("General/notes.txt"));
    const auto sent = uploads();

    chmod_and_chown_all();
    converge();
    EXPECT_EQ(uploads(), sent) << "a file was sent again for its permissions";
    EXPECT_EQ(server.file(memo)->content, "memo");

    // An edit in place of the same size still goes up, of a file that came down and of one
    // that went up from here.
    const auto memo_path = row_of(memo)->local_path.value();
    clock->advance(1h);
    std::this_thread::sleep_for(20ms); // a file time of its own, after the recorded one
    local_write(memo_path, "MEMO");
    local_write("General/notes.txt", "MY NOTES");
    converge();
    EXPECT_EQ(uploads(), sent + 2);
    EXPECT_EQ(server.file(memo)->content, "MEMO");
    EXPECT_EQ(server.file(row_at("General/notes.txt")->id)->content, "MY NOTES");
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
