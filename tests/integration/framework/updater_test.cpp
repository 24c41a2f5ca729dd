// The updater against the stand-in's update feed, with a signing key pair made by the
// minisign tool in each test: real HTTP on loopback, real files, real signatures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <httplib.h>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "framework/updater/minisign.hpp"
#include "framework/updater/update_download_file.hpp"
#include "framework/updater/updater.hpp"
#include "integration/database/store_fixture.hpp"
#include "standin/standin_server.hpp"
#include "standin/support.hpp"
#include "utils/unique_fd.hpp"

// POSIX leaves the declaration of environ to the program. It is passed on when tools are started,
// so that they inherit this process's environment.
extern char** environ;

namespace vantel::framework::updater {
namespace {

namespace fs = std::filesystem;
using database::testing::TempDir;
using standin::StandinServer;
using standin::UpdateRelease;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so a
// comparison fails instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next step.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a program (no shell) with stdin closed; answers its exit status.
int run(const std::vector<std::string>& argv) {
    // posix_spawnp wants mutable char pointers. These point into the strings of argv, which
    // outlive the call, so nothing is copied.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // The argument list has no length; the null pointer ends it.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that asks for input gets end of file at once instead of blocking the test. Output is
    // dropped, but stderr stays inherited, so error messages still appear in the test log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The error comes back as the return value, not in errno. No child exists then, so there is
    // nothing to wait for.
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; it gives -1 and so never passes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Directory order is unspecified; a sorted set lets tests compare the complete contents of a
// folder at once, which also catches forgotten temporary files.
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
    // On Linux this changes only the calling thread, and only its file access checks, so server
    // threads keep their rights. Without root the call has no effect, but then permission bits
    // apply to the thread anyway.
    UnprivilegedFiles() { setfsuid(65534); }
    ~UnprivilegedFiles() { setfsuid(geteuid()); }
};

// A minisign key pair in a folder.
struct KeyPair {
    fs::path pub;
    fs::path sec;
    // The settings expect the complete public key file in base64, with its comment line, not just
    // the key line.
    [[nodiscard]] std::string configured() const {
        return standin::support::base64(read_file(pub));
    }
};

// Gives each test its own update feed, signing key, installed program and download folder, all
// under one temp folder. A typical test publishes a release, builds an Updater from settings(),
// runs check_and_install() and then looks at the files and the recorded events.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        key = make_key("signing");
        fs::create_directories(app_dir);
        fs::create_directories(downloads);
        write_file(executable, kOldProgram);
        // Set explicitly so that the mode does not depend on the umask and the tests can check
        // that an update keeps it.
        fs::permissions(executable, fs::perms(0755));
    }

    KeyPair make_key(const std::string& name) {
        KeyPair pair{dir.path() / (name + ".pub"), dir.path() / (name + ".key")};
        // "-W" makes a key without a password; otherwise minisign would ask for one here and at
        // each signature.
        EXPECT_EQ(run({"minisign", "-G", "-W", "-p", pair.pub.string(), "-s", pair.sec.string()}),
                  0);
        return pair;
    }

    // The ".minisig" text of `bytes` signed with `with`; `legacy` signs the bytes themselves
    // instead of their BLAKE2b-512 digest.
    std::string sign(const std::string& bytes, const KeyPair& with, bool legacy = false,
                     const std::string& comment = "vantel-desktop 1.0.12") {
        // The file name is reused by each call, as is "sig" for the output. That works because the
        // signature is returned as text before the next call overwrites them.
        const auto file = dir.path() / "to-sign";
        write_file(file, bytes);
        return sign_file(file, with, legacy, comment);
    }

    std::string sign_file(const fs::path& file, const KeyPair& with, bool legacy,
                          const std::string& comment = "vantel-desktop 1.0.12") {
        std::vector<std::string> argv{
            "minisign", "-S",          "-s", with.sec.string(),
            "-m",       file.string(), "-x", (dir.path() / "sig").string(),
            "-t",       comment};
        if (legacy) {
            argv.emplace_back("-l");
        }
        EXPECT_EQ(run(argv), 0);
        return read_file(dir.path() / "sig");
    }

    // Replaces what the feed offers from the next request on. The signature is taken as given, so
    // a test can pair a package with one that does not fit it.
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
        // The parse result is used unchecked, so `current` must be a valid semantic version.
        s.current_version = *Semver::parse(current);
        s.platform = "linux-x86_64";
        s.executable = executable;
        s.download_folder = downloads;
        return s;
    }

    // Checks, then installs the offer; answers the installation's result.
    std::expected<void, std::string> check_and_install(Updater& updater) {
        auto offer = updater.check();
        // A failed check and a check without an offer both end here, with a text that no caller
        // expects, so neither can pass for an installation failure.
        if (!offer || !*offer) {
            ADD_FAILURE() << "no offer: " << (offer ? "none" : offer.error());
            return std::unexpected(std::string("no offer"));
        }
        // The offer's rid ties the installation to this updater's check. Events are appended to
        // those of earlier runs, so a test that installs repeatedly has to clear them itself.
        return updater.download_and_install(
            (*offer)->rid, [this](const DownloadEvent& e) { events.push_back(e); });
    }

    // Comparing the whole listing also catches a half-written file or backup left beside the
    // program.
    void expect_nothing_changed() {
        EXPECT_EQ(read_file(executable), kOldProgram);
        EXPECT_EQ(listing(app_dir), std::set<std::string>{"vantel-desktop"});
        EXPECT_TRUE(listing(downloads).empty());
    }

    // The literal is split because "E" is a hex digit: in one piece, "\x7fE" would be read as a
    // single, oversized escape.
    static constexpr const char* kOldProgram = "\x7f"
                                               "ELF old program 1.0.11";
    // 300024 bytes in total: one byte, 23 characters of text and 300000 of filling. The size limit
    // tests rely on this being well above 1000 and 2000.
    const std::string new_program =
        std::string("\x7f") + "ELF new program 1.0.12 " + std::string(300000, 'x');

    // Must stay first: the paths below are built from it in declaration order, and because members
    // are destroyed in reverse, the server is gone before the folder is removed.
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
    // The pairs include those where text order misleads: "1.0.9" sorts after "1.0.11" as text but
    // is older. A pre-release ranks below its own release, so 1.0.11-rc.1 is no update for 1.0.11,
    // while 2.0.0-beta.1 is still above 1.9.9.
    const Case cases[] = {
        {"1.0.12", "1.0.11", true},      {"1.0.11", "1.0.11", false},
        {"1.0.9", "1.0.11", false},      {"1.0.11", "1.0.9", true},
        {"2.0.0-beta.1", "1.9.9", true}, {"1.0.11-rc.1", "1.0.11", false},
    };
    for (const auto& c : cases) {
        publish(c.feed, new_program, sign(new_program, key));
        Updater updater(settings(c.running));
        auto offer = updater.check();
        // Being up to date is a success with an empty offer; an error here would mean that the
        // feed could not be read.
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
    // The rid is the handle that download_and_install takes, so the caller has to receive it with
    // the record.
    EXPECT_TRUE(record["rid"].is_number_unsigned());
}

TEST_F(UpdaterTest, SignedPackageReplacesTheExecutableWithProgress) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The previous pass has replaced the program, so it is put back; otherwise the second pass
        // could succeed without installing anything.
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

        // At least a start, one piece of progress and an end.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(events.front().content_length, new_program.size());
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t received = 0;
        // Skips the first and last event. Writing i + 1 < size avoids size - 1, which would wrap
        // around for an empty list.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
            received += events[i].chunk_length;
        }
        // The pieces must add up to the whole package, whatever their number, or a progress bar
        // would stop short or overrun.
        EXPECT_EQ(received, new_program.size());
    }
}

TEST_F(UpdaterTest, RefusedPackagesChangeNothing) {
    const auto good = sign(new_program, key);
    const auto other_key = make_key("other");
    // The package's own signature stays valid in this copy. Only minisign's second signature,
    // which covers the trusted comment, can reveal the change.
    auto altered_comment = good;
    // 21 is the length of "vantel-desktop 1.0.12"; the new text is equally long, so the rest of
    // the signature file is untouched.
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
        // A validly signed older package that a compromised feed offers as 1.0.12.
        {"signed as an older version", new_program,
         sign(new_program, key, false, "vantel-desktop 1.0.10"),
         "signed as version 1.0.10, not as the offered version 1.0.12"},
        {"signed without a version", new_program,
         sign(new_program, key, false, "timestamp:1765000000\tfile:vantel-desktop"),
         "names no version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.0.12", c.package, c.signature);
        Updater updater(settings());
        auto installed = check_and_install(updater);
        ASSERT_FALSE(installed);
        // Each case must fail for its own reason; any refusal at all would not show that the
        // intended check was reached.
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        expect_nothing_changed();
        // Only the package's bytes need the download; a bad signature is refused before it.
        EXPECT_EQ(events.empty(), c.package == new_program) << "downloaded for nothing";
        // Otherwise the first case's download events would make the later cases look as if they
        // had downloaded too.
        events.clear();
    }
}

TEST_F(UpdaterTest, UnwritableApplicationFolderFailsBeforeTheDownload) {
    publish("1.0.12", new_program, sign(new_program, key));
    // The application folder can be read but not written, while the download folder is open to
    // everyone, so only the former can cause the refusal.
    fs::permissions(app_dir, fs::perms(0555));
    fs::permissions(downloads, fs::perms(0777));
    Updater updater(settings());
    std::expected<void, std::string> installed;
    {
        // The block limits the lowered rights to the installation; the permissions below have to
        // be restored with the original ones.
        UnprivilegedFiles as_user;
        installed = check_and_install(updater);
    }
    // Comes before the first ASSERT, which may leave the test, so that the temp folder can still
    // be removed.
    fs::permissions(app_dir, fs::perms(0755));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("is not writable"), std::string::npos) << installed.error();
    EXPECT_TRUE(events.empty()) << "nothing was downloaded";
    expect_nothing_changed();
}

TEST_F(UpdaterTest, FeedFailuresAnswerTheirText) {
    // One updater meets all four failures in turn, which also shows that each check fetches the
    // feed anew and that a failure does not stick.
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

    // "1.0" lacks the patch number that a semantic version needs, so the manifest is refused as a
    // whole.
    server.set_latest_json(R"({"version": "1.0", "platforms": {}})");
    auto bad_version = updater.check();
    ASSERT_FALSE(bad_version);
    EXPECT_NE(bad_version.error().find("Invalid update manifest"), std::string::npos);

    // Comes last because the earlier cases need a server that answers.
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
    // Limits the fault to the package, so the manifest still loads and the 503 strikes in the
    // download, after an offer was made.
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

TEST_F(UpdaterTest, AManifestBeyondTheCapIsRefusedUnread) {
    // The notes alone take 4 MiB (4194304 bytes) and the JSON around them adds more. The document
    // is otherwise well formed, so its length is what gets it refused.
    const std::string notes(4 * 1024 * 1024, 'n');
    server.set_latest_json(R"({"version": "1.0.12", "notes": ")" + notes +
                           R"(", "platforms": {"linux-x86_64": {"url": "x", "signature": "x"}}})");
    Updater updater(settings());
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(),
              fmt::format("Could not fetch the update manifest: error reading response body: "
                          "longer than the limit of {} bytes",
                          kMaxManifestBytes));
}

// The peak resident memory of this process since the last reset, and the reset.
std::uint64_t peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            // Drops the six characters of "VmHWM:". stoull skips the blanks before the number and
            // stops at the unit, which is kB.
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}
bool reset_peak_rss() {
    // Writing 5 to clear_refs makes Linux set the peak back to the current resident size. The
    // temporary stream is flushed at the end of the statement, before the peak is read again.
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak_rss_kb() != 0;
}

TEST_F(UpdaterTest, ALargeLegacySignedPackageIsVerifiedInBoundedMemory) {
    // 256 MiB, sparse on disk, signed over its bytes (not their digest).
    const auto package = dir.path() / "large-package";
    constexpr std::uint64_t kSize = 256ULL << 20;
    {
        std::ofstream out(package, std::ios::binary);
        out << "\x7f"
            << "ELF";
    }
    // Extends the four bytes to 268435456. The added part reads as zeros and needs no buffer in
    // this process.
    fs::resize_file(package, kSize);
    // Signs by path, since sign() would need the whole package in a string.
    const auto signature = parse_signature(sign_file(package, key, true));
    ASSERT_TRUE(signature) << signature.error();
    // With a prehashed signature only a 64-byte digest would be left to verify, and the memory
    // limit would say nothing about the legacy form.
    ASSERT_FALSE(signature->prehashed);
    const auto public_key = parse_public_key(key.configured());
    ASSERT_TRUE(public_key);

    // Reset right before the measurement: a higher peak left by earlier work would hide the growth
    // and let the test pass wrongly.
    ASSERT_TRUE(reset_peak_rss());
    const auto before = peak_rss_kb();
    auto verified = verify_file(*public_key, *signature, package);
    // The peak cannot fall between the two readings, so the unsigned difference does not wrap.
    // Dividing kB by 1024 gives MiB.
    const auto grown_mb = (peak_rss_kb() - before) / 1024;
    ASSERT_TRUE(verified) << verified.error();
    // Loading the package whole would add about 256 MiB; an eighth of that leaves room for buffers
    // and noise.
    EXPECT_LT(grown_mb, 32u) << "a " << (kSize >> 20) << " MiB package raised the peak by "
                             << grown_mb << " MiB";

    // The same package with one byte changed at its end does not verify.
    {
        std::fstream edit(package, std::ios::binary | std::ios::in | std::ios::out);
        // The last byte is at kSize - 1. Changing that one also catches a verification that leaves
        // out the final block. Opening for both reading and writing keeps the existing content.
        edit.seekp(static_cast<std::streamoff>(kSize - 1));
        edit.put('!');
    }
    auto tampered = verify_file(*public_key, *signature, package);
    ASSERT_FALSE(tampered);
    EXPECT_NE(tampered.error().find("does not match"), std::string::npos) << tampered.error();
}

// A feed host on https (127.0.0.1, with a certificate of its own) that answers each path set
// with `redirect` or `serve`; other paths get 404.
class HttpsHost {
public:
    explicit HttpsHost(const fs::path& folder)
        : cert_(folder / "cert.pem"), key_(folder / "key.pem") {
        // The address has to be in subjectAltName for a client to accept the certificate for an IP
        // host. Being self-signed, it also serves as its own authority, which is why ca_file()
        // returns it.
        EXPECT_EQ(
            run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", key_.string(), "-out", cert_.string(), "-days", "1", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
            0);
        server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
        // One handler takes every path and looks it up per request, so answers can be added while
        // the server runs. The lock is needed because requests arrive on server threads.
        server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            const auto it = answers_.find(req.path);
            if (it == answers_.end()) {
                res.status = 404;
            } else if (it->second.redirect) {
                res.set_redirect(it->second.text, 302);
            } else {
                res.set_content(it->second.text, "application/json");
            }
        });
        // Binding before the thread starts means that the port is known when the constructor
        // returns, so url() is usable at once.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    ~HttpsHost() {
        // stop() makes the listening call return; join() before it would wait forever.
        server_->stop();
        thread_.join();
    }
    // The thread and the handler hold `this`, so the object must stay where it is.
    HttpsHost(const HttpsHost&) = delete;
    HttpsHost& operator=(const HttpsHost&) = delete;

    void redirect(const std::string& path, const std::string& location) {
        std::lock_guard lock(mutex_);
        answers_[path] = {true, location};
    }
    void serve(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        answers_[path] = {false, body};
    }
    [[nodiscard]] std::string url(const std::string& path) const {
        return fmt::format("https://127.0.0.1:{}{}", port_, path);
    }
    [[nodiscard]] std::string ca_file() const { return cert_.string(); }

private:
    struct Answer {
        bool redirect = false;
        std::string text;
    };
    fs::path cert_;
    fs::path key_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(UpdaterTest, ARedirectFromHttpsToHttpIsRefusedForTheFeedAndThePackage) {
    publish("1.0.12", new_program, sign(new_program, key));
    HttpsHost feed(dir.path());
    feed.redirect("/down.json", server.update_url() + "/latest.json");
    // A relative target keeps the scheme, so this redirect stays on https.
    feed.redirect("/moved.json", "/latest.json");
    // Doubled braces are literal ones for fmt. The manifest names the package on this https host,
    // so it is accepted, and the step down to http comes only when the package is fetched.
    feed.serve("/latest.json",
               fmt::format(R"({{"version": "1.0.12", "platforms": {{"linux-x86_64": )"
                           R"({{"url": "{}", "signature": "{}"}}}}}})",
                           feed.url("/package"), standin::support::base64(sign(new_program, key))));
    feed.redirect("/package", server.update_url() + "/packages/vantel-desktop");
    // The updater has to trust the host's certificate; otherwise it would fail in the TLS
    // handshake, before any redirect.
    const auto with_endpoint = [&](const std::string& endpoint) {
        auto s = settings();
        s.endpoint = endpoint;
        s.ca_file = feed.ca_file();
        return s;
    };
    const std::string refused = "a redirect from https to http was refused";

    Updater down(with_endpoint(feed.url("/down.json")));
    auto offer = down.check();
    ASSERT_FALSE(offer) << "followed the feed down to http";
    EXPECT_NE(offer.error().find(refused), std::string::npos) << offer.error();

    // A redirect that stays on https is followed; the package's one down to http is not.
    Updater moved(with_endpoint(feed.url("/moved.json")));
    // The check has to succeed here: had it failed, the error would be "no offer" and the text
    // expected below would be missing.
    auto installed = check_and_install(moved);
    ASSERT_FALSE(installed) << "followed the package down to http";
    EXPECT_NE(installed.error().find(refused), std::string::npos) << installed.error();
    expect_nothing_changed();
}

// A package host on loopback that announces `length` bytes and sends two of them every half
// second, as a nearly dead connection does.
class TricklingHost {
public:
    explicit TricklingHost(std::size_t length) {
        server_.Get("/package", [this, length](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(length, "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         // Tested before and after the pause, so a shutdown waits
                                         // for about half a second at most. Returning false ends
                                         // the transfer.
                                         if (stopping_) {
                                             return false;
                                         }
                                         std::this_thread::sleep_for(
                                             std::chrono::milliseconds(500));
                                         // Two bytes per half second is 4 bytes per second: 100000
                                         // bytes would take 25000 seconds. Data keeps arriving, so
                                         // a timeout on silence alone would not end it.
                                         sink.write("xx", 2);
                                         return !stopping_;
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TricklingHost() {
        // Set before stop(), so that a transfer in progress gives up instead of holding the server
        // thread, which join() waits for.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    TricklingHost(const TricklingHost&) = delete;
    TricklingHost& operator=(const TricklingHost&) = delete;
    [[nodiscard]] std::string url() const {
        return fmt::format("http://127.0.0.1:{}/package", port_);
    }

private:
    // Atomic because the test's thread sets it while a server thread reads it.
    std::atomic<bool> stopping_ = false;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

std::string manifest_for(const std::string& url, const std::string& signature,
                         std::optional<std::uint64_t> size = std::nullopt) {
    nlohmann::json entry{{"url", url}, {"signature", standin::support::base64(signature)}};
    // Without a size the field is left out altogether, not written as null.
    if (size) {
        entry["size"] = *size;
    }
    return nlohmann::json{{"version", "1.0.12"}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
}

// A package that trickles in is ended by the time its size allows at the floor speed; while it
// runs, a quit removes its temporary file.
TEST_F(UpdaterTest, ATricklingDownloadEndsWithinItsTimeAndAQuitRemovesItsFile) {
    // Held in an optional so that the test can end the host early if the download does not stop by
    // itself.
    std::optional<TricklingHost> host(std::in_place, 100000);
    server.set_latest_json(manifest_for(host->url(), sign(new_program, key)));
    auto s = settings();
    // 100000 bytes at 100000 bytes/s after a 2 s grace: 3 s.
    s.download_bounds.floor_bytes_per_second = 100000;
    // The manifest names no size, so the 100000 bytes come from the length that the host
    // announces.
    s.download_bounds.grace = std::chrono::seconds(2);
    Updater updater(s);
    // Runs apart because the installation blocks while this thread watches the folder. If an
    // ASSERT leaves early, the future's destructor waits for the task, and being declared last it
    // goes before the updater and host that the task uses.
    auto installing = std::async(std::launch::async, [&] { return check_and_install(updater); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the temporary file appears, since a quit before that would have nothing to
    // remove. The limit keeps a download that never starts from hanging the test.
    while (listing(downloads).empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(listing(downloads).size(), 1u);
    // Removes the file's name while the transfer still runs. The download then goes on to its time
    // limit, as the error text below shows.
    remove_update_downloads_at_quit();
    EXPECT_TRUE(listing(downloads).empty()) << "the quit left the download behind";

    // Far longer than the 3 seconds allowed, so a slow machine does not fail the test.
    const auto ended = installing.wait_for(std::chrono::seconds(60));
    if (ended != std::future_status::ready) {
        host.reset(); // ends the transfer, so that the test can end
    }
    ASSERT_EQ(ended, std::future_status::ready) << "the download never ended";
    const auto installed = installing.get();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Could not download the update: it did not arrive within 3 "
                                 "seconds");
    expect_nothing_changed();
}

// A package longer than the manifest says, or than the cap, is cut off and removed.
TEST_F(UpdaterTest, ADownloadBeyondItsSizeIsRefused) {
    // Makes the server hold the package; the manifest it creates is replaced in each case below by
    // one with a chosen size.
    publish("1.0.12", new_program, sign(new_program, key));
    const auto url = server.package_url("vantel-desktop");
    struct Case {
        const char* what;
        std::optional<std::uint64_t> manifest_size;
        std::uint64_t cap;
        std::uint64_t limit;
    };
    // In each case one limit binds: first the manifest's 1000 bytes under a cap of 512 MiB, then a
    // cap of 2000 with no size given. The package has 300024 bytes and a valid signature, so only
    // its length can fail.
    const Case cases[] = {
        {"the manifest's size", 1000, 512ULL << 20, 1000},
        {"the cap", std::nullopt, 2000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.set_latest_json(manifest_for(url, sign(new_program, key), c.manifest_size));
        auto s = settings();
        s.download_bounds.max_package_bytes = c.cap;
        Updater updater(s);
        const auto installed = check_and_install(updater);
        ASSERT_FALSE(installed);
        EXPECT_EQ(
            installed.error(),
            fmt::format("Could not download the update: it is larger than {} bytes", c.limit));
        expect_nothing_changed();
    }
}

// What an interrupted run left in the download folder goes at the next start; a download that
// another process still runs (it holds its lock) and other files stay.
TEST_F(UpdaterTest, TheNextStartRemovesLeftoverDownloadsOnly) {
    // The first two names have the same form, so only the lock decides between them.
    // "vantel-update-notes.txt" shares their prefix, which shows that the prefix alone is not
    // enough for removal.
    write_file(downloads / "vantel-update-a1B2c3", "left over");
    write_file(downloads / "vantel-update-d4E5f6", "under way");
    write_file(downloads / "vantel-update-notes.txt", "someone else's");
    write_file(downloads / "other", "someone else's");
    // A flock lock belongs to the open file, not to the process. The cleanup opens the file
    // separately, so this lock blocks it just as another process's would.
    utils::UniqueFd running(::open((downloads / "vantel-update-d4E5f6").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);
    remove_stale_update_downloads(downloads);
    EXPECT_EQ(listing(downloads),
              (std::set<std::string>{"vantel-update-d4E5f6", "vantel-update-notes.txt", "other"}));
}

TEST_F(UpdaterTest, UnknownHandleIsRefused) {
    Updater updater(settings());
    // No check has run on this updater, so it has handed out no rid and 42 cannot be known.
    auto installed = updater.download_and_install(42, [](const DownloadEvent&) {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Unknown update handle 42");
}

} // namespace
} // namespace vantel::framework::updater
