#include "sync/sync_harness.hpp"

// The service carries out the confirmation of a new file, but its answer never arrives as it
// should: the body is cut, a 500 comes instead, the connection closes with no answer, the
// service carries it out only after the client gave up waiting, or the answer is the refusal of
// a confirmation sent again. Whatever happens next, the stored file is
// this device's upload: it ends bound to the user's file once, never stored twice, and never is
// the user's file bound to a colleague's file of the same name and size; a rename the user made
// meanwhile goes to the stored file, and so does a delete (or a move into another folder, which
// goes up as a delete and a new file there): the stored file does not stay on the service nor
// come back into the Drive.
namespace vantel::sync::harness {
namespace {

enum class Shape { CutBody, ServerError, Dropped, AlreadyConfirmed, Late };
enum class Next { Nothing, ColleaguesNamesake, Rename, Delete, MoveToAnotherFolder, Restart };

struct LostAnswer {
    const char* name;
    Shape shape;
    Next next;
};
void PrintTo(const LostAnswer& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* kOurs = "the user's bytes";
constexpr const char* kTheirs = "colleague's byte"; // the same size

class LostAnswerTest : public SyncHarness, public ::testing::WithParamInterface<LostAnswer> {
public:
    // The next confirmation of a new file is carried out and its answer lost as `shape` says;
    // the service holds it first while `meanwhile` acts.
    void cycle_losing_the_answer(Shape shape, const std::function<void()>& meanwhile) {
        standin::Fault lost;
        lost.method = "POST";
        lost.path_pattern = "/desktop/files/confirm-upload$";
        lost.times = 1;
        lost.after_handler = true;
        lost.delay = 60s;
        switch (shape) {
        case Shape::CutBody:
            lost.malformed_body = true;
            break;
        case Shape::ServerError:
            lost.status = 500;
            break;
        case Shape::Dropped:
            lost.drop_connection = true;
            break;
        case Shape::Late:
            // Carried out only once the client has given up waiting (30 s).
            lost.after_handler = false;
            lost.delay = 10min;
            break;
        case Shape::AlreadyConfirmed:
            lost.status = 400;
            lost.body = R"({"status":"error","error":{"type":"BadRequest",)"
                        R"("message":"Upload already confirmed"}})";
            break;
        }
        const auto id = server.add_fault(lost);
        auto running = engine;
        std::thread cycle([running] { (void)running->run_sync(); });
        EXPECT_TRUE(server.wait_for_requests("POST", lost.path_pattern, 1, 20s));
        meanwhile();
        if (shape == Shape::Late) {
            cycle.join();
            server.remove_fault(id);
            for (int wait = 0; wait < 200 && stored_with(kOurs).empty(); ++wait) {
                std::this_thread::sleep_for(100ms);
            }
        } else {
            server.remove_fault(id);
            cycle.join();
        }
        settle();
    }

    std::vector<standin::File> stored_with(const std::string& content) {
        std::vector<standin::File> found;
        for (const auto& file : server.files()) {
            if (file.content == content) {
                found.push_back(file);
            }
        }
        return found;
    }
};

TEST_P(LostAnswerTest, TheStoredFileIsTheUsersOnce) {
    const auto [name, shape, next] = GetParam();
    const std::string rel = "General/report.txt";
    local_write(rel, kOurs);
    settle();
    std::string theirs;
    cycle_losing_the_answer(shape, [&] {
        if (next == Next::ColleaguesNamesake) {
            theirs = remote_add("report.txt", kTheirs);
        }
    });
    // Where the user's file is once the user is done; nothing once deleted.
    std::optional<std::string> now_at = rel;
    const auto remove_the_stored_file = [&] {
        for (const auto& file : stored_with(kOurs)) {
            deleted_remote.insert(file.id); // the user removed it from where it was sent
        }
    };
    switch (next) {
    case Next::Restart:
        restart_engine();
        break;
    case Next::Rename:
        now_at = "General/memo.txt";
        local_rename(rel, *now_at);
        settle();
        break;
    case Next::Delete:
        remove_the_stored_file();
        now_at.reset();
        local_delete(rel);
        settle();
        break;
    case Next::MoveToAnotherFolder:
        remove_the_stored_file();
        now_at = "General/Archive/report.txt";
        local_rename(rel, *now_at);
        settle();
        break;
    case Next::Nothing:
    case Next::ColleaguesNamesake:
        break;
    }
    converge();

    const auto ours = stored_with(kOurs);
    EXPECT_EQ(local_paths_with(kOurs), now_at ? std::vector{*now_at} : std::vector<std::string>{})
        << "the user's file is in the Drive where the user did not leave it";
    if (now_at) {
        ASSERT_EQ(ours.size(), 1u) << "the user's file is stored " << ours.size() << " times";
        EXPECT_EQ(ours.front().name, fs::path(*now_at).filename().string());
        const auto row = row_at(*now_at);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->id, ours.front().id) << "the user's file is bound to another service file";
        EXPECT_EQ(read(drive / *now_at), kOurs);
    } else {
        EXPECT_TRUE(ours.empty()) << "the deleted file is still stored " << ours.size() << " times";
    }
    if (!theirs.empty()) {
        const auto colleague = row_of(theirs);
        ASSERT_TRUE(colleague && colleague->local_path);
        EXPECT_EQ(read(drive / *colleague->local_path), kTheirs);
    }
    // A move into another folder goes up as a new file there, as for any tracked file.
    const std::size_t confirmations = next == Next::MoveToAnotherFolder ? 2 : 1;
    EXPECT_EQ(server.requests("POST", "/desktop/files/confirm-upload$").size(), confirmations)
        << "the confirmation was sent again";
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LostAnswerTest,
    ::testing::Values(
        LostAnswer{"CutBody", Shape::CutBody, Next::Nothing},
        LostAnswer{"ServerError", Shape::ServerError, Next::Nothing},
        LostAnswer{"Dropped", Shape::Dropped, Next::Nothing},
        LostAnswer{"AlreadyConfirmed", Shape::AlreadyConfirmed, Next::Nothing},
        LostAnswer{"Late", Shape::Late, Next::Nothing},
        LostAnswer{"CutBodyThenNamesake", Shape::CutBody, Next::ColleaguesNamesake},
        LostAnswer{"ServerErrorThenNamesake", Shape::ServerError, Next::ColleaguesNamesake},
        LostAnswer{"DroppedThenNamesake", Shape::Dropped, Next::ColleaguesNamesake},
        LostAnswer{"CutBodyThenRename", Shape::CutBody, Next::Rename},
        LostAnswer{"DroppedThenRename", Shape::Dropped, Next::Rename},
        LostAnswer{"CutBodyThenDelete", Shape::CutBody, Next::Delete},
        LostAnswer{"DroppedThenDelete", Shape::Dropped, Next::Delete},
        LostAnswer{"CutBodyThenMoveToAnotherFolder", Shape::CutBody, Next::MoveToAnotherFolder},
        LostAnswer{"DroppedThenMoveToAnotherFolder", Shape::Dropped, Next::MoveToAnotherFolder},
        LostAnswer{"CutBodyThenRestart", Shape::CutBody, Next::Restart},
        LostAnswer{"ServerErrorThenRestart", Shape::ServerError, Next::Restart},
        LostAnswer{"DroppedThenRestart", Shape::Dropped, Next::Restart}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantel::sync::harness
