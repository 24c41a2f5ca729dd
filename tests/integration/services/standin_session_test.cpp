/*
 * Runs ApiClient and AuthService against a StandinServer and checks both what the client returns
 * and what the server logged or stored. The fixture starts the server first and builds the client
 * from its address and secret; one in-memory keychain serves the client, AuthService and the
 * assertions. sign_in() puts freshly issued tokens into the client, and the session tests then
 * expire or revoke them on the server to drive the refresh path.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "framework/recording_app_handle.hpp"
#include "services/api_client.hpp"
#include "services/auth_service.hpp"
#include "standin/standin_server.hpp"

namespace vantel::services {
namespace {

using nlohmann::json;

// The PKCE S256 challenge of a verifier: Base64url (no padding) of its SHA-256.
std::string s256(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    // A SHA-256 digest of 32 bytes gives 4 * ((32 + 2) / 3) = 44 characters, and the extra one
    // holds the NUL that EVP_EncodeBlock writes after them.
    std::string b64(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest,
                                        static_cast<int>(length));
    b64.resize(static_cast<std::size_t>(written));
    for (auto& c : b64) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    // The 44 characters end in one '=', so the challenge is 43 long.
    while (!b64.empty() && b64.back() == '=') {
        b64.pop_back();
    }
    return b64;
}

class StandinSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        settings_ = {server_.api_base_url(), server_.desktop_secret()};
        // Held in an optional because the settings are known only once the server is up.
        api_.emplace(settings_, keychain_);
        api_->set_app_handle(handle_);
        user_ = server_.add_user("ann@firm.test", "Ann Example");
    }

    void sign_in() {
        const auto tokens = server_.issue_tokens(user_);
        api_->set_access_token(tokens.access_token);
        api_->set_refresh_token(tokens.refresh_token);
        // Lets a second sign_in() in one test announce the end of the new session too;
        // RevokedAndExpiredSessionsEmitOnce relies on it.
        api_->reset_notification_flags();
        // Kept as issued, so a test can expire exactly this token and later see that the client
        // moved on from it.
        access_ = tokens.access_token;
    }

    std::size_t refreshes() const { return server_.requests("POST", "/auth/refresh").size(); }

    standin::StandinServer server_;
    std::shared_ptr<utils::MemorySecretBackend> keychain_ =
        std::make_shared<utils::MemorySecretBackend>();
    std::shared_ptr<framework::RecordingAppHandle> handle_ =
        std::make_shared<framework::RecordingAppHandle>();
    platform::InstallationSettings settings_;
    std::optional<ApiClient> api_;
    std::string user_;
    std::string access_;
};

TEST_F(StandinSession, CodeExchangeGivesTheSession) {
    // PKCE wants 43 to 128 characters; this has 47.
    const std::string verifier = "a-verifier-of-enough-length-0123456789-abcdefgh";
    // The code is issued for the challenge, and the exchange below presents the verifier that the
    // challenge was made from.
    const auto code = server_.issue_auth_code(user_, s256(verifier));
    AuthService auth(settings_, keychain_);
    const auto tokens = auth.exchange_code(code, verifier);
    ASSERT_TRUE(tokens) << tokens.error().to_string();
    ASSERT_TRUE(tokens->user && tokens->account);
    EXPECT_EQ(tokens->user->email, "ann@firm.test");
    EXPECT_EQ(tokens->account->id, server_.account().id);

    // The code is used up: the service refuses it with a 4xx, passed on as a network error.
    const auto again = auth.exchange_code(code, verifier);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, AuthError::Kind::Network);

    ASSERT_TRUE(auth.tokens().store_access_token(tokens->access_token));
    EXPECT_TRUE(auth.signout_request());
}

TEST_F(StandinSession, TypedAndRawCallsAgainstTheService) {
    sign_in();
    const auto contact = server_.add_person("Bo", "Berg");
    const auto folder = server_.add_folder({"Docs", {.contact_id = contact}});
    const auto file =
        server_.add_file({"a.pdf", {.folder_id = folder, .contact_id = contact}, "hello"});

    ASSERT_TRUE(api_->post_json(paths::kHeartbeat, json::object()));

    const auto snapshot = api_->get_changes_page(paths::snapshot(std::nullopt, 1000));
    ASSERT_TRUE(snapshot) << snapshot.error().to_string();
    ASSERT_EQ(snapshot->files.size(), 1u);
    EXPECT_EQ(snapshot->files[0].id, file);
    EXPECT_EQ(snapshot->files[0].folder_id, folder);
    EXPECT_FALSE(snapshot->files[0].account.empty());
    ASSERT_TRUE(snapshot->contacts);
    // The snapshot's server_time is the starting point for the changes that follow it.
    const auto changes = api_->get_changes_page(paths::changes_since(snapshot->server_time));
    ASSERT_TRUE(changes) << changes.error().to_string();

    const auto lock = api_->acquire_lock(file);
    ASSERT_TRUE(lock) << lock.error().to_string();
    EXPECT_TRUE(api_->get_lock_status(file)->is_locked);
    // Renewal takes the client_id that acquire_lock() returned, and the list must still show the
    // lock, so the release comes last.
    ASSERT_TRUE(api_->renew_lock(file, lock->client_id));
    EXPECT_EQ(api_->list_locks()->size(), 1u);
    EXPECT_TRUE(api_->release_lock(file)->released);

    // File bytes go through a separate client and the link the API hands out, not through api_.
    const auto transfer = build_transfer_client();
    const auto download = api_->get_download_url(file);
    ASSERT_TRUE(download) << download.error().to_string();
    const auto content = transfer.send(Request("GET", download->url));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->body, "hello");

    const std::string bytes = "%PDF-1.4 new";
    // An upload takes three steps: ask the API for a slot, PUT the bytes to its uploadUrl, then
    // confirm with the slot's s3Key. Name, type and size are the same in the first and last step,
    // and the PUT repeats the type as its Content-Type.
    const auto slot = api_->post_json(paths::kUploadUrl, json{{"name", "b.pdf"},
                                                              {"mimeType", "application/pdf"},
                                                              {"size", bytes.size()},
                                                              {"folderId", folder},
                                                              {"contactId", contact}});
    ASSERT_TRUE(slot) << slot.error().to_string();
    auto put = put_request(transfer, slot->at("data").at("uploadUrl").get<std::string>());
    put.with_header("Content-Type", "application/pdf")
        .with_header("x-amz-server-side-encryption", "aws:kms")
        .with_body(bytes);
    const auto stored = transfer.send(put);
    ASSERT_TRUE(stored);
    // Integer division accepts any 2xx, such as 200 or 204.
    EXPECT_EQ(stored->status / 100, 2);
    const auto confirmed =
        api_->post_json(paths::kConfirmUpload, json{{"s3Key", slot->at("data").at("s3Key")},
                                                    {"name", "b.pdf"},
                                                    {"mimeType", "application/pdf"},
                                                    {"size", bytes.size()},
                                                    {"folderId", folder},
                                                    {"contactId", contact}});
    ASSERT_TRUE(confirmed) << confirmed.error().to_string();
    EXPECT_TRUE(account_of(confirmed->at("data")).has_value());

    const auto created =
        api_->create_remote_folder("New", contact, std::nullopt, folder, std::nullopt);
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->name, "New");
    const auto page = api_->get_contacts_page(1, 100);
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_GE(page->total, 1u);

    ASSERT_TRUE(api_->patch_json(paths::file(file), json{{"visibility", "client_visible"}}));
    EXPECT_EQ(server_.file(file)->visibility, "client_visible");
    ASSERT_TRUE(api_->delete_json(paths::file(file)));
    // Either outcome will do: the file gone from the server, or still there and marked deleted.
    const auto removed = server_.file(file);
    EXPECT_TRUE(!removed || removed->deleted);
}

TEST_F(StandinSession, AnExpiredAccessTokenIsRefreshedOnce) {
    sign_in();
    server_.expire_access_token(access_);
    const auto locks = api_->list_locks();
    ASSERT_TRUE(locks) << locks.error().to_string();
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_NE(api_->access_token(), access_);
    EXPECT_EQ(keychain_->item("access_token"), api_->access_token());
    const auto resent = server_.requests("GET", "/desktop/locks");
    // The log holds the refused call and its repeat; the refresh between them went to another
    // path. The repeat must carry the new token, which is also the one in the keychain.
    ASSERT_EQ(resent.size(), 2u);
    EXPECT_EQ(resent[1].header("Authorization"), "Bearer " + *api_->access_token());
}

TEST_F(StandinSession, RevokedAndExpiredSessionsEmitOnce) {
    sign_in();
    server_.revoke_user(user_);
    // Expiring the access tokens as well makes the next call need a refresh, as in the test above.
    server_.expire_all_access_tokens();
    // Two failing calls, one event: the second must return the same error without emitting again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(api_->list_locks().error(), ApiError::unauthorized());
    }
    EXPECT_EQ(handle_->events_named("auth_revoked").size(), 1u);

    sign_in();
    server_.expire_refresh_tokens();
    server_.expire_all_access_tokens();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(api_->post_json(paths::kHeartbeat, json::object()).error(),
                  ApiError::unauthorized());
    }
    EXPECT_EQ(handle_->events_named("session_expired").size(), 1u);
    // The handle still holds the events of the first half, so a count of 1 means the expired
    // session added no auth_revoked.
    EXPECT_EQ(handle_->events_named("auth_revoked").size(), 1u);
}

TEST_F(StandinSession, AnIdCannotReachAnotherEndpoint) {
    sign_in();
    server_.add_file({"c.pdf"});
    // Pasted into a path unescaped, the first two would climb to a parent segment and the third
    // would begin a query and a fragment.
    for (const std::string id : {"x/../../locks", "..", "a?b#c"}) {
        const auto released = api_->release_lock(id);
        ASSERT_FALSE(released) << id;
        EXPECT_EQ(released.error(), ApiError::not_found()) << id;
    }
    // Besides the returned error, the server's log must show that no such request arrived at the
    // lock list.
    EXPECT_TRUE(server_.requests("GET", "/locks").empty());
    EXPECT_TRUE(server_.requests("DELETE", "^/v2/desktop/locks").empty());
}

} // namespace
} // namespace vantel::services
