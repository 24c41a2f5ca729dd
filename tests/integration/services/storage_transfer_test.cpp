/*
 * Sends and fetches file bytes through signed storage links and checks the result at the server.
 * The signed-in ApiClient obtains an upload slot or a download link, and a client from
 * build_transfer_client() then does the transfer with that link. UploadSource opens a local file
 * and fixes its size for put_to_storage(); get_from_storage() or a BodySink passes a received body
 * on in chunks. Local files live in a directory that is removed after each test of the fixture.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <openssl/sha.h>
#include <unistd.h>

#include "services/api_client.hpp"
#include "services/storage_transfer.hpp"
#include "standin/standin_server.hpp"

namespace vantel::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string sha256_hex(const std::string& bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    // Each byte takes two digits, zero-filled, so 0x0a reads "0a" and the 32 bytes give 64
    // characters.
    return fmt::format("{:02x}", fmt::join(digest, ""));
}

class StorageTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        api_.emplace(
            platform::InstallationSettings{server_.api_base_url(), server_.desktop_secret()},
            std::make_shared<utils::MemorySecretBackend>());
        api_->set_access_token(
            server_.issue_tokens(server_.add_user("ann@firm.test")).access_token);
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("vantel_storage_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the path is returned. An existing file is replaced, which
        // FileThatChangesSizeFailsTheUpload uses to start over.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    // An upload slot for a new file of `size` bytes: {uploadUrl, s3Key, contentType}.
    json upload_slot(std::uint64_t size, const std::string& mime = "application/pdf") {
        auto reply = api_->post_json(paths::kUploadUrl,
                                     {{"name", "a.pdf"}, {"mimeType", mime}, {"size", size}});
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is noted
        // here and the caller gets an empty object.
        EXPECT_TRUE(reply) << reply.error().to_string();
        return reply ? (*reply)["data"] : json::object();
    }

    standin::StandinServer server_;
    std::optional<ApiClient> api_;
    fs::path dir_;
};

TEST_F(StorageTransfer, PutStreamsTheFileWithItsLengthAndHeaders) {
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Since 7 is odd, each run of 256 bytes holds every byte value, NUL and line ends among
        // them; i = 37 gives 259, stored as 3.
        bytes[i] = static_cast<char>(i * 7);
    }
    auto source = UploadSource::open(write("a.pdf", bytes));
    ASSERT_TRUE(source) << source.error();
    ASSERT_EQ(source->size(), bytes.size());
    const auto slot = upload_slot(source->size());

    const auto put =
        put_to_storage(build_transfer_client(), slot["uploadUrl"], *source, "application/pdf");
    ASSERT_TRUE(put) << put.error().text;
    EXPECT_EQ(server_.storage_object(slot["s3Key"]), bytes);
    const auto logged = server_.requests("PUT", "/storage/");
    ASSERT_EQ(logged.size(), 1u);
    // An exact length here and no Transfer-Encoding below mean that the body was not sent chunked.
    EXPECT_EQ(logged[0].header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(logged[0].header("Content-Type"), "application/pdf");
    EXPECT_EQ(logged[0].header("x-amz-server-side-encryption"), "aws:kms");
    EXPECT_FALSE(logged[0].header("Transfer-Encoding"));
    // The link carries its own signature, so the API's secret and access token must stay out of a
    // storage request.
    EXPECT_FALSE(logged[0].header("x-desktop-secret"));
    EXPECT_FALSE(logged[0].header("Authorization"));
}

// Storage may answer a PUT with a temporary redirect (another endpoint of the bucket): the
// upload follows it and sends the whole body again; the digest of what was sent is of the body
// once.
TEST_F(StorageTransfer, ARedirectedPutSendsTheBodyAgain) {
    const std::string bytes(100'000, 'r');
    auto source = UploadSource::open(write("moved.pdf", bytes));
    ASSERT_TRUE(source);
    const auto slot = upload_slot(source->size());
    const std::string url = slot["uploadUrl"];
    standin::Fault redirect;
    redirect.method = "PUT";
    redirect.path_pattern = "^/storage/";
    // 307 keeps the method and the body, unlike 303, which turns the repeat into a GET.
    redirect.status = 307;
    redirect.body = "<Error><Code>TemporaryRedirect</Code></Error>";
    redirect.location = url;
    // Only the first PUT is redirected. The location is the same link, so the second one reaches
    // the slot itself.
    server_.add_fault(redirect.nth_call(1));

    const auto put = put_to_storage(build_transfer_client(), url, *source, "application/pdf");
    ASSERT_TRUE(put) << put.error().text;
    EXPECT_EQ(server_.storage_object(slot["s3Key"]), bytes);
    EXPECT_EQ(server_.requests("PUT", "^/storage/").size(), 2u);
    // Feeding both sends into one hash would give the digest of 200,000 bytes, so hashing has to
    // start again with the repeated body.
    EXPECT_EQ(put->sha256, sha256_hex(bytes));
}

TEST_F(StorageTransfer, EmptyFileUploadsWithNoBody) {
    auto source = UploadSource::open(write("empty.pdf", ""));
    ASSERT_TRUE(source);
    const auto slot = upload_slot(0);
    ASSERT_TRUE(
        put_to_storage(build_transfer_client(), slot["uploadUrl"], *source, "application/pdf"));
    EXPECT_EQ(server_.storage_object(slot["s3Key"]), "");
}

TEST_F(StorageTransfer, FileThatChangesSizeFailsTheUpload) {
    const auto slot_a = upload_slot(1000);
    const auto slot_b = upload_slot(1000);
    const auto path = write("a.pdf", std::string(1000, 'x'));

    auto shrunk = UploadSource::open(path);
    ASSERT_TRUE(shrunk);
    // The source took 1000 as its size when it opened, and the file now ends after 10 bytes.
    fs::resize_file(path, 10);
    const auto cut =
        put_to_storage(build_transfer_client(), slot_a["uploadUrl"], *shrunk, "application/pdf");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, StorageError::Kind::FileChanged);
    EXPECT_EQ(cut.error().text, "file changed while it was uploaded: " + path.string());

    write("a.pdf", std::string(1000, 'y'));
    auto grown = UploadSource::open(path);
    ASSERT_TRUE(grown);
    // Now 1004 bytes: the 1000 announced can all be read, yet the upload must fail, since it would
    // store only part of the new file.
    std::ofstream(path, std::ios::app) << "more";
    const auto longer =
        put_to_storage(build_transfer_client(), slot_b["uploadUrl"], *grown, "application/pdf");
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().kind, StorageError::Kind::FileChanged);
}

TEST_F(StorageTransfer, RefusalsAndFailuresNeverShowTheSignedUrl) {
    auto source = UploadSource::open(write("a.pdf", "%PDF"));
    ASSERT_TRUE(source);
    const std::string url = upload_slot(4)["uploadUrl"];
    // The real query is reused below, so the check looks for something that was truly in the
    // request.
    const std::string query = url.substr(url.find('?'));

    // The slot was signed for application/pdf: the storage answers 403.
    const auto refused = put_to_storage(build_transfer_client(), url, *source, "text/plain");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StorageError::Kind::Status);
    EXPECT_EQ(refused.error().text, "S3 upload failed with status: 403 Forbidden");

    // Nothing is expected to listen on port 1, so the connection itself fails and there is no
    // status to report.
    const std::string dead = "http://127.0.0.1:1/storage/uploads/x" + query;
    const auto unreachable = put_to_storage(build_transfer_client(), dead, *source, "a/b");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, StorageError::Kind::Transport);
    EXPECT_EQ(unreachable.error().text.find(query), std::string::npos) << unreachable.error().text;
    // Catches a message that shows only part of the query.
    EXPECT_EQ(unreachable.error().text.find("Signature"), std::string::npos);
}

TEST_F(StorageTransfer, OnlyRegularFilesOpen) {
    fs::create_directories(dir_ / "folder");
    // The link points to a regular file and is still refused: the link itself is judged, not its
    // target.
    fs::create_symlink(write("target.pdf", "x"), dir_ / "link.pdf");
    for (const auto* name : {"folder", "link.pdf"}) {
        const auto opened = UploadSource::open(dir_ / name);
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error(), "not a regular file: " + (dir_ / name).string());
    }
    EXPECT_FALSE(UploadSource::open(dir_ / "missing.pdf"));
}

TEST_F(StorageTransfer, GetStreamsTheBodyOfASuccessOnly) {
    const auto id = server_.add_file({"a.pdf", {}, "%PDF-1.4 content"});
    const auto link = api_->get_download_url(id);
    ASSERT_TRUE(link);
    std::string got;
    const auto sink = [&](std::string_view chunk) {
        got.append(chunk);
        return true;
    };
    ASSERT_TRUE(get_from_storage(build_transfer_client(), link->url, sink));
    EXPECT_EQ(got, "%PDF-1.4 content");

    got.clear();
    // The "x" goes in before the '?', so "/a.pdf?sig" becomes "/a.pdfx?sig": the path changes
    // while the signature stays.
    const auto url = link->url;
    const auto missing =
        get_from_storage(build_transfer_client(),
                         url.substr(0, url.find('?')) + "x" + url.substr(url.find('?')), sink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, StorageError::Kind::Status);
    // The body of an error reply must not be taken for file content.
    EXPECT_EQ(got, "");
}

TEST_F(StorageTransfer, ABodySinkTakesTheBodyOfASuccessOnly) {
    const auto full = api_->get_download_url(server_.add_file({"a.pdf", {}, "%PDF-1.4 content"}));
    const auto empty = api_->get_download_url(server_.add_file({"e.pdf", {}, ""}));
    ASSERT_TRUE(full && empty);
    const auto url = full->url;
    const auto forged = url.substr(0, url.find('?')) + "x" + url.substr(url.find('?'));

    struct Case {
        std::string url;
        std::uint16_t status;
        // A list, so that a second on_start call would show: {16} is one call with the length of
        // "%PDF-1.4 content", {0} one call for an empty body, {} no call.
        std::vector<std::optional<std::uint64_t>> starts; // what on_start was told
        std::string sunk;                                 // what reached on_chunk
        bool body_in_reply;                               // the reply kept its own body
    };
    const Case cases[] = {
        {full->url, 200, {16}, "%PDF-1.4 content", false},
        {empty->url, 200, {0}, "", false},
        {forged, 403, {}, "", true}, // the signature no longer matches: an error page
    };
    for (const auto& c : cases) {
        std::vector<std::optional<std::uint64_t>> starts;
        std::string sunk;
        SendOptions options;
        options.body_sink =
            BodySink{[&](std::optional<std::uint64_t> length) { starts.push_back(length); },
                     [&](std::string_view chunk) {
                         sunk.append(chunk);
                         return true;
                     }};
        const auto reply = build_transfer_client().send(Request("GET", c.url), options);
        ASSERT_TRUE(reply) << reply.error().text;
        EXPECT_EQ(reply->status, c.status) << c.url;
        EXPECT_EQ(starts, c.starts) << c.url;
        EXPECT_EQ(sunk, c.sunk) << c.url;
        // An error page stays in the reply for the caller to read, while a body that went to the
        // sink is not kept there as well.
        EXPECT_EQ(!reply->body.empty(), c.body_in_reply) << c.url << reply->body;
    }
}

TEST(UploadTimeLimit, OneSecondMorePerFull50KiB) {
    // All four values fit 120 + size / 51,200 rounded down: 51,199 adds nothing, 51,200 adds one,
    // and 10 MiB gives 204.8, so 204 more.
    EXPECT_EQ(upload_time_limit(0).count(), 120);
    EXPECT_EQ(upload_time_limit(51'199).count(), 120);
    EXPECT_EQ(upload_time_limit(51'200).count(), 121);
    EXPECT_EQ(upload_time_limit(10'485'760).count(), 324);
}

} // namespace
} // namespace vantel::services
