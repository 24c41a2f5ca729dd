/*
 * Runs upload_file_update against the fixture's server and checks the requests it makes and the
 * error it returns. A successful update takes three calls in order: a POST for an upload URL, a
 * PUT of the bytes to storage, and a POST that confirms the upload. The second test breaks these
 * steps one at a time with injected faults, then tries a missing and an empty local file.
 */
#include "integration/sync/push_fixture.hpp"

#include "sync/push/file_upload.hpp"

namespace vantel::sync::testing {
namespace {

TEST_F(PushTest, FileUpdatePutsTheServiceTypeAndConfirmsTheGuessedOne) {
    // The stored type, text/plain, deliberately disagrees with the .pdf name, so the checks below
    // can tell which of the two each request used.
    const auto id = server.add_file(
        {"notes.pdf", {std::nullopt, ann, std::nullopt}, "old", "text/plain", "internal"});
    const auto path = write("Contacts/Ann Lee/notes.pdf", "new text");
    const auto done = upload_file_update(*api, id, path);
    ASSERT_TRUE(done) << done.error().to_string();

    const auto put = server.requests("PUT", "/storage/");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(put[0].header("x-amz-server-side-encryption"), "aws:kms");
    const auto url_request = server.requests("POST", "/upload-url$");
    ASSERT_EQ(url_request.size(), 1u);
    // The empty object shows that neither type nor size is sent when asking for the URL; they go
    // with the confirmation.
    EXPECT_EQ(json::parse(url_request[0].body), json::object());
    const auto confirm = server.requests("POST", "/confirm-upload$");
    ASSERT_EQ(confirm.size(), 1u);
    const auto body = json::parse(confirm[0].body);
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body["mimeType"], "application/pdf");
    // "new text" is 8 bytes long.
    EXPECT_EQ(body["size"], 8);
    EXPECT_EQ(server.file(id)->content, "new text");
    // The confirmation tells the new version's time, for the caller to record.
    EXPECT_TRUE(done->updated_at);
    EXPECT_EQ(done->id, id);
}

TEST_F(PushTest, FileUpdateFailuresMapToRetryOrGiveUp) {
    const auto id = server.add_file({"a.pdf", {std::nullopt, ann, std::nullopt}, "old"});
    const auto path = write("Contacts/Ann Lee/a.pdf", "new");

    // The storage refusing the PUT is retried; the service refusing the upload is not.
    auto put = server.add_fault(fault("PUT", "/storage/", 403));
    EXPECT_EQ(upload_file_update(*api, id, path).error(),
              SyncError::network("S3 upload failed with status: 403 Forbidden"));
    // A fault stays until it is removed, so each one is taken away before the next is set;
    // otherwise two could compete to cause the error.
    server.remove_fault(put);
    auto refused = server.add_fault(fault("POST", "/upload-url$", 403));
    EXPECT_EQ(upload_file_update(*api, id, path).error(), SyncError::rejected("Forbidden"));
    server.remove_fault(refused);
    auto no_url = server.add_fault(
        fault("POST", "/upload-url$", 200, 0, R"({"status":"success","data":{"s3Key":"k"}})"));
    EXPECT_EQ(upload_file_update(*api, id, path).error(),
              SyncError::network("Missing uploadUrl in response"));
    server.remove_fault(no_url);
    // The URL in this reply is one no PUT should reach. Getting the missing key error instead of a
    // connection error shows that the reply is checked before anything is sent to storage.
    server.add_fault(fault("POST", "/upload-url$", 200, 0,
                           R"({"status":"success","data":{"uploadUrl":"http://127.0.0.1:1/x"}})"));
    EXPECT_EQ(upload_file_update(*api, id, path).error(),
              SyncError::network("Missing s3Key in response"));
    server.clear_faults();

    // Only the kind is compared, not the message: a local read error must stay distinct from the
    // network and rejected kinds above.
    EXPECT_EQ(upload_file_update(*api, id, drive / "General/none.pdf").error().kind,
              SyncError::Kind::FileSystem);
    // An empty file is a valid update and replaces "old" with no content.
    const auto empty = write("Contacts/Ann Lee/empty.pdf", "");
    ASSERT_TRUE(upload_file_update(*api, id, empty));
    EXPECT_EQ(server.file(id)->content, "");
}

} // namespace
} // namespace vantel::sync::testing
