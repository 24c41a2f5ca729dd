// The updater against the stand-in's update feed, with a signing key pair made by the
// minisign tool in each test: real HTTP on loopback, real files, real signatures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/updater/updater.hpp"
#include "integration/database/store_fixture.hpp"
#include "standin/standin_server.hpp"
#include "standin/support.hpp"

extern char** environ;

namespace vantel::framework::updater {
namespace {

namespace fs = std::filesystem;
using database::testing::TempDir;
using standin::StandinServer;
using standin::UpdateRelease;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a program (no shell) with stdin closed; answers its exit status.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// File operations of this thread run as an unprivileged user (root ignores permission bits).
class UnprivilegedFiles {
public:
    UnprivilegedFiles() { setfsuid(65534); }
    ~UnprivilegedFiles() { setfsuid(geteuid()); }
};

// A minisign key pair in a folder.
struct KeyPair {
    fs::path pub;
    fs::path sec;
    [[nodiscard]] std::string configured() const {
        return standin::support::base64(read_file(pub));
    }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        key = make_key("signing");
        fs::create_directories(app_dir);
        fs::create_directories(downloads);
        write_file(executable, kOldProgram);
        fs::permissions(executable, fs::perms(0755));
    }

    KeyPair make_key(const std::string& name) {
        KeyPair pair{dir.path() / (name + ".pub"), dir.path() / (name + ".key")};
        EXPECT_EQ(run({"minisign", "-G", "-W", "-p", pair.pub.string(), "-s", pair.sec.string()}),
                  0);
        return pair;
    }

    // The ".minisig" text of `bytes` signed with `with`; `legacy` signs the bytes themselves
    // instead of their BLAKE2b-512 digest.
    std::string sign(const std::string& bytes, const KeyPair& with, bool legacy = false) {
        const auto file = dir.path() / "to-sign";
        write_file(file, bytes);
        std::vector<std::string> argv{"minisign", "-S",
                                      "-s",       with.sec.string(),
                                      "-m",       file.string(),
                                      "-x",       (dir.path() / "sig").string(),
                                      "-t",       "vantel-desktop 1.0.12"};
        if (legacy) {
            argv.emplace_back("-l");
        }
        EXPECT_EQ(run(argv), 0);
        return read_file(dir.path() / "sig");
    }

    void publish(const std::string& version, const std::string& package,
                 const std::string& signature) {
        UpdateRelease release;
        release.version = version;
        release.notes = "## Fixes\n- faster sync";
        release.pub_date = "2026-12-01T10:00:00Z";
        release.package_name = "vantel-desktop";
        release.package = package;
        release.signature_file = signature;
        server.set_update_release(release);
    }

    UpdaterSettings settings(const std::string& current = "1.0.11") {
        UpdaterSettings s;
        s.endpoint = server.update_url() + "/latest.json";
        s.public_key = key.configured();
        s.current_version = *Semver::parse(current);
        s.platform = "linux-x86_64";
        s.executable = executable;
        s.download_folder = downloads;
        return s;
    }

    // Checks, then installs the offer; answers the installation's result.
    std::expected<void, std::string> check_and_install(Updater& updater) {
        auto offer = updater.check();
        if (!offer || !*offer) {
            ADD_FAILURE() << "no offer: " << (offer ? "none" : offer.error());
            return std::unexpected(std::string("no offer"));
        }
        return updater.download_and_install(
            (*offer)->rid, [this](const DownloadEvent& e) { events.push_back(e); });
    }

    void expect_nothing_changed() {
        EXPECT_EQ(read_file(executable), kOldProgram);
        EXPECT_EQ(listing(app_dir), std::set<std::string>{"vantel-desktop"});
        EXPECT_TRUE(listing(downloads).empty());
    }

    static constexpr const char* kOldProgram = "\x7f"
                                               "ELF old program 1.0.11";
    const std::string new_program =
        std::string("\x7f") + "ELF new program 1.0.12 " + std::string(300000, 'x');

    TempDir dir;
    StandinServer server;
    KeyPair key;
    fs::path app_dir = dir.path() / "app";
    fs::path executable = app_dir / "vantel-desktop";
    fs::path downloads = dir.path() / "downloads";
    std::vector<DownloadEvent> events;
};

TEST_F(UpdaterTest, CheckComparesSemanticVersions) {
    struct Case {
        const char* feed;
        const char* running;
        bool offered;
    };
    const Case cases[] = {
        {"1.0.12", "1.0.11", true},      {"1.0.11", "1.0.11", false},
        {"1.0.9", "1.0.11", false},      {"1.0.11", "1.0.9", true},
        {"2.0.0-beta.1", "1.9.9", true}, {"1.0.11-rc.1", "1.0.11", false},
    };
    for (const auto& c : cases) {
        publish(c.feed, new_program, sign(new_program, key));
        Updater updater(settings(c.running));
        auto offer = updater.check();
        ASSERT_TRUE(offer) << offer.error();
        EXPECT_EQ(offer->has_value(), c.offered) << c.feed << " vs " << c.running;
    }
}

TEST_F(UpdaterTest, OfferCarriesTheManifestsRecord) {
    publish("1.0.12", new_program, sign(new_program, key));
    Updater updater(settings());
    auto offer = updater.check();
    ASSERT_TRUE(offer && *offer);
    const auto record = to_json(**offer);
    EXPECT_EQ(record["version"], "1.0.12");
    EXPECT_EQ(record["currentVersion"], "1.0.11");
    EXPECT_EQ(record["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(record["body"], "## Fixes\n- faster sync");
    EXPECT_TRUE(record["rid"].is_number_unsigned());
}

TEST_F(UpdaterTest, SignedPackageReplacesTheExecutableWithProgress) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        write_file(executable, kOldProgram);
        events.clear();
        publish("1.0.12", new_program, sign(new_program, key, legacy));
        Updater updater(settings());
        auto installed = check_and_install(updater);
        ASSERT_TRUE(installed) << installed.error();

        EXPECT_EQ(read_file(executable), new_program);
        EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));
        EXPECT_EQ(listing(app_dir), std::set<std::string>{"vantel-desktop"});
        EXPECT_TRUE(listing(downloads).empty()) << "the download is removed";

        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(events.front().content_length, new_program.size());
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t received = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
            received += events[i].chunk_length;
        }
        EXPECT_EQ(received, new_program.size());
    }
}

TEST_F(UpdaterTest, RefusedPackagesChangeNothing) {
    const auto good = sign(new_program, key);
    const auto other_key = make_key("other");
    auto altered_comment = good;
    altered_comment.replace(altered_comment.find("vantel-desktop 1.0.12"), 21,
                            "vantel-desktop 9.9.99");
    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        const char* error;
    };
    const Case cases[] = {
        {"tampered package", new_program + "!", good, "does not match the downloaded package"},
        {"another key", new_program, sign(new_program, other_key), "signed with key"},
        {"altered trusted comment", new_program, altered_comment, "trusted comment was altered"},
        {"malformed signature", new_program, "untrusted comment: x\nnot base64\n", "malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.0.12", c.package, c.signature);
        Updater updater(settings());
        auto installed = check_and_install(updater);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        expect_nothing_changed();
    }
}

TEST_F(UpdaterTest, UnwritableApplicationFolderFailsBeforeTheDownload) {
    publish("1.0.12", new_program, sign(new_program, key));
    fs::permissions(app_dir, fs::perms(0555));
    fs::permissions(downloads, fs::perms(0777));
    Updater updater(settings());
    std::expected<void, std::string> installed;
    {
        UnprivilegedFiles as_user;
        installed = check_and_install(updater);
    }
    fs::permissions(app_dir, fs::perms(0755));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("is not writable"), std::string::npos) << installed.error();
    EXPECT_TRUE(events.empty()) << "nothing was downloaded";
    expect_nothing_changed();
}

TEST_F(UpdaterTest, FeedFailuresAnswerTheirText) {
    Updater updater(settings());
    server.clear_update_feed();
    auto missing = updater.check();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The update feed answered 404 Not Found");

    server.set_latest_json(R"({"version": "1.0.12", "platforms": {"linux-aarch64": {}}})");
    auto other_platform = updater.check();
    ASSERT_FALSE(other_platform);
    EXPECT_EQ(other_platform.error(),
              "The update feed offers no package for platform linux-x86_64");

    server.set_latest_json(R"({"version": "1.0", "platforms": {}})");
    auto bad_version = updater.check();
    ASSERT_FALSE(bad_version);
    EXPECT_NE(bad_version.error().find("Invalid update manifest"), std::string::npos);

    server.stop();
    auto unreachable = updater.check();
    ASSERT_FALSE(unreachable);
    EXPECT_NE(unreachable.error().find("Could not fetch the update manifest: "), std::string::npos)
        << unreachable.error();
}

TEST_F(UpdaterTest, FailedDownloadChangesNothing) {
    publish("1.0.12", new_program, sign(new_program, key));
    standin::Fault unavailable;
    unavailable.method = "GET";
    unavailable.path_pattern = "^/packages/";
    unavailable.status = 503;
    server.add_fault(unavailable);
    Updater updater(settings());
    auto installed = check_and_install(updater);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Could not download the update: the server answered 503 Service "
                                 "Unavailable");
    expect_nothing_changed();
}

TEST_F(UpdaterTest, UnknownHandleIsRefused) {
    Updater updater(settings());
    auto installed = updater.download_and_install(42, [](const DownloadEvent&) {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Unknown update handle 42");
}

} // namespace
} // namespace vantel::framework::updater
