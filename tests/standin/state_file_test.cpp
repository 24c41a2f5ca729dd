#include "standin/standin_fixture.hpp"
#include "standin/state_file.hpp"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace vantel::standin::testing {
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, because the failed stream yields no
// characters; the polling loop below relies on this.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next line runs. Earlier content is truncated.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class StateFileTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // Six random bytes give twelve hexadecimal digits, so test processes running side by side
        // do not share a directory.
        dir = fs::temp_directory_path() / ("vantel-standin-state-" + support::random_hex(6));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// A second run restored from the first one's state: same account, ids, bytes and update times,
// and the first run's session still signs in and refreshes.
TEST_F(StateFileTest, ASecondRunKeepsTheServiceAndTheSession) {
    const auto bob = server.add_user("bob@example.com", "Bob Stone");
    const auto jane = server.add_person("Jane", "Doe");
    const auto folder = server.add_folder({"Tax", {std::nullopt, jane, std::nullopt}});
    // The length is needed because the literal starts with a NUL, where a plain C string would
    // end: 3 escaped bytes and 6 characters make 9. The byte 0xff is not valid UTF-8, so the
    // content survives only if it is encoded for JSON.
    const std::string binary("\x00\xff\x10 bytes", 9);
    const auto file = server.add_file({"a.pdf", {folder, std::nullopt, std::nullopt}, binary});
    ASSERT_TRUE(server.update_file_content(file, binary + "v2"));
    const auto gone = server.add_file({"gone.txt", {folder, std::nullopt, std::nullopt}, "x"});
    ASSERT_TRUE(server.delete_file(gone));
    ASSERT_TRUE(server.lock_file_as(file, bob));

    StateFile first(server, dir / "state.json");
    ASSERT_TRUE(first.save());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "state.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds tokens";
    server.stop();

    Options options;
    // The saved document does not hold the desktop secret, so the second server must be given the
    // first one's.
    options.desktop_secret = server.desktop_secret();
    StandinServer next(options);
    StateFile second(next, dir / "state.json");
    // load() has three outcomes: true for a restored file, false for no file, or an error.
    // Comparing with true rules out both others.
    ASSERT_EQ(second.load(), true);
    EXPECT_EQ(next.saved_state(), server.saved_state());
    EXPECT_EQ(next.account().id, server.account().id);
    const auto restored = next.file(file);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->content, binary + "v2");
    EXPECT_EQ(restored->version, 2);
    EXPECT_EQ(restored->updated_at, server.file(file)->updated_at);
    EXPECT_TRUE(next.file(gone)->deleted);
    ASSERT_TRUE(next.lock(file));
    EXPECT_EQ(next.lock(file)->user_id, bob);

    ASSERT_TRUE(next.start());
    httplib::Client client("127.0.0.1", next.api_port());
    const httplib::Headers h{{"x-desktop-secret", next.desktop_secret()},
                             {"Authorization", "Bearer " + tokens.access_token}};
    auto r = client.Post("/v2/desktop/sync/heartbeat", h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = client.Post("/v2/desktop/auth/refresh", {{"x-desktop-secret", next.desktop_secret()}},
                    json{{"refreshToken", tokens.refresh_token}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(StateFileTest, NoFileYetIsANewService) {
    StateFile state(server, dir / "state.json");
    EXPECT_EQ(state.load(), false);
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

// A file that is not a saved state stops the load with a reason; the service and the file stay
// as they were, and stopping saves nothing over it.
TEST_F(StateFileTest, ABadFileIsRefusedAndLeftAlone) {
    server.add_file({"kept.pdf", {}, "kept"});
    const auto before = server.saved_state();
    auto saved = json::parse(before);
    saved["files"][0]["content"] = "***";
    auto other_format = json::parse(before);
    other_format["format"] = 2;
    auto missing = json::parse(before);
    // Sessions are read after the account, folders, files and locks, so this case fails half-way
    // and shows that nothing read before it reaches the server.
    missing.erase("sessions");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "{\"format\": 1,"},
        {"another format", other_format.dump()},
        {"a member missing", missing.dump()},
        {"a content not Base64", saved.dump()},
        {"a wrong type", "{\"format\": 1, \"account\": 7}"},
    };
    for (const auto& [name, text] : cases) {
        write_file(dir / "state.json", text);
        {
            // The inner scope destroys the StateFile before the checks below, so they also cover
            // what its destructor does.
            StateFile state(server, dir / "state.json");
            const auto loaded = state.load();
            ASSERT_FALSE(loaded) << name;
            EXPECT_NE(loaded.error().find((dir / "state.json").string()), std::string::npos)
                << loaded.error();
        }
        EXPECT_EQ(server.saved_state(), before) << name;
        EXPECT_EQ(read_file(dir / "state.json"), text) << name;
    }
}

// Saved while running (the control port's changes included) and once more at the end.
TEST_F(StateFileTest, ChangesAreSavedWhileRunningAndAtStop) {
    StateFile state(server, dir / "state.json");
    state.start_saving(std::chrono::milliseconds(20));
    server.add_file({"early.pdf", {}, "early"});
    // The deadline turns a save that never comes into a failed expectation instead of a test that
    // hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(dir / "state.json").find("early.pdf") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(read_file(dir / "state.json").find("early.pdf"), std::string::npos);
    // Nothing waits for this change to be saved, so the comparison after stop() depends on the
    // final save.
    server.add_file({"late.pdf", {}, "late"});
    state.stop();
    EXPECT_EQ(read_file(dir / "state.json"), server.saved_state());
}

} // namespace
} // namespace vantel::standin::testing
