/*
 * Checks how session tokens are kept in the system keychain and in memory, and how the end of a
 * session is announced. An in-memory backend stands in for the keychain and can be told to fail
 * connecting, reading, writing or deleting. TokenStore tests check returned errors and stored
 * items, ApiClient tests check the tokens and events built on top, and a log capture compares the
 * lines written on failure.
 */
#include <gtest/gtest.h>

#include "framework/recording_app_handle.hpp"
#include "services/api_client.hpp"
#include "unit/services/log_capture.hpp"

namespace vantel::services {
namespace {

using utils::KeyringError;
using utils::MemorySecretBackend;
using utils::TokenStore;

const platform::InstallationSettings kSettings{"https://api.example.test/v2",
                                               "0123456789abcdef0123456789abcdef"};

TEST(TokenStore, StoresReadAndDeleteThroughSharedItems) {
    // Both stores use this one backend, so whatever one writes the other can read.
    auto keychain = std::make_shared<MemorySecretBackend>();
    const auto first = TokenStore::new_token_store(keychain);
    const auto second = TokenStore::new_token_store(keychain);
    // The outer value says the read worked, the inner nullopt that no token is stored.
    EXPECT_EQ(first.get_access_token().value(), std::nullopt);
    EXPECT_EQ(first.get_refresh_token().value(), std::nullopt);

    ASSERT_TRUE(first.store_access_token("a1"));
    ASSERT_TRUE(first.store_refresh_token("r1"));
    EXPECT_EQ(second.get_access_token().value(), "a1"); // both address the same items
    EXPECT_EQ(second.read_refresh_token().value(), "r1");

    // A failure stays set until it is cleared with nullopt, so each one is switched off before the
    // next step.
    keychain->fail_reads("bus gone");
    EXPECT_EQ(first.get_access_token().error(),
              (KeyringError{KeyringError::Kind::Access, "bus gone"}));
    keychain->fail_reads(std::nullopt);
    keychain->fail_writes("denied");
    EXPECT_EQ(first.store_access_token("a2").error().to_string(),
              "Failed to store in keyring: denied");
    keychain->fail_writes(std::nullopt);

    EXPECT_TRUE(second.delete_tokens());
    EXPECT_EQ(first.get_access_token().value(), std::nullopt);
    EXPECT_TRUE(second.delete_tokens()); // nothing left: not a failure
    // Only the refresh token exists now, so deletion must also work when just one of the two items
    // is there.
    ASSERT_TRUE(first.store_refresh_token("r2"));
    EXPECT_TRUE(first.delete_tokens());
    EXPECT_EQ(keychain->item("refresh_token"), std::nullopt);
}

// Sign-out must learn that a token survived, or the next start signs the user back in.
TEST(TokenStore, FailedDeleteIsReturnedAndLogged) {
    auto keychain = std::make_shared<MemorySecretBackend>();
    const auto store = TokenStore::new_token_store(keychain);
    ASSERT_TRUE(store.store_access_token("a1"));
    ASSERT_TRUE(store.store_refresh_token("r1"));
    keychain->fail_deletes("prompt dismissed");
    // The capture keeps only lines whose logger name equals this text, so it must match the name
    // used by the keyring code.
    test::LogCapture log("vantel_desktop_lib::utils::keyring");
    const auto deleted = store.delete_tokens();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), (KeyringError{KeyringError::Kind::Delete, "prompt dismissed"}));
    // Two lines for one call show that the refresh token is still tried after the access token
    // fails, although only one error is returned.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "error: Failed to delete from keyring: prompt dismissed (access_token)",
                  "error: Failed to delete from keyring: prompt dismissed (refresh_token)"}));
    EXPECT_EQ(keychain->item("refresh_token"), "r1");
    keychain->fail_deletes(std::nullopt);
    // The failed delete left both items in place, and the same store can simply try again.
    EXPECT_TRUE(store.delete_tokens());
    EXPECT_EQ(keychain->item("access_token"), std::nullopt);
}

TEST(TokenStore, UnreachableKeychainLeavesEntriesEmpty) {
    auto keychain = std::make_shared<MemorySecretBackend>();
    // The connection is made on first use, so the failure has to be set before any token call.
    keychain->fail_connect("no session bus");
    test::LogCapture log("vantel_desktop_lib::utils::keyring");
    const auto store = TokenStore::new_token_store(keychain);
    EXPECT_TRUE(log.lines().empty()); // the keychain is first reached on first use
    // Without a keychain a read reports no token, not an error; the stores below do fail.
    EXPECT_EQ(store.get_access_token().value(), std::nullopt);
    // One read sets up the entries for both tokens, hence two lines.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "error: Failed to create keyring entry for access_token: no session bus",
                  "error: Failed to create keyring entry for refresh_token: no session bus"}));
    EXPECT_EQ(store.store_access_token("t").error().to_string(),
              "Failed to access keyring: Keyring unavailable");
    EXPECT_EQ(store.store_refresh_token("t").error(),
              (KeyringError{KeyringError::Kind::Access, "Keyring unavailable"}));
    EXPECT_TRUE(store.delete_tokens()); // no item can be there
}

TEST(ApiClientTokens, LoadAndSetRefreshToken) {
    auto keychain = std::make_shared<MemorySecretBackend>();
    ApiClient api(kSettings, keychain);
    test::LogCapture log("vantel_desktop_lib::services::api_client");

    EXPECT_FALSE(api.load_token_from_keyring());
    ASSERT_TRUE(api.tokens().store_access_token(""));
    EXPECT_FALSE(api.load_token_from_keyring()); // an empty item counts as none
    keychain->fail_reads("locked");
    EXPECT_FALSE(api.load_token_from_keyring());
    keychain->fail_reads(std::nullopt);
    // One line for each of the three failed loads. A missing and an empty token are logged alike
    // as information, and only the unreadable keychain is a warning.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info: No access token found in keyring",
                               "info: No access token found in keyring",
                               "warning: Failed to load token from keyring: Failed to access "
                               "keyring: locked"}));
    ASSERT_TRUE(api.tokens().store_access_token("a"));
    EXPECT_TRUE(api.load_token_from_keyring());
    EXPECT_EQ(api.access_token(), "a");

    // A keychain write that fails still sets the token in memory.
    keychain->fail_writes("denied");
    api.set_refresh_token("r1");
    EXPECT_EQ(api.refresh_token(), "r1");
    // The first write was refused, so the keychain still has no item although memory holds "r1".
    EXPECT_EQ(keychain->item("refresh_token"), std::nullopt);
    keychain->fail_writes(std::nullopt);
    api.set_refresh_token("r2");
    EXPECT_EQ(keychain->item("refresh_token"), "r2");
    // No token empties memory and leaves the keychain alone.
    api.set_refresh_token(std::nullopt);
    EXPECT_EQ(api.refresh_token(), std::nullopt);
    EXPECT_EQ(keychain->item("refresh_token"), "r2");

    // Copies share one state.
    const ApiClient copy = api;
    // Setting a token works on a const copy because the state lives outside the object that is
    // copied.
    copy.set_access_token("shared");
    EXPECT_EQ(api.access_token(), "shared");
}

TEST(ApiClientEvents, EachSessionEndIsEmittedOncePerSignIn) {
    auto keychain = std::make_shared<MemorySecretBackend>();
    ApiClient api(kSettings, keychain);
    test::LogCapture log("vantel_desktop_lib::services::api_client");

    // Before set-up stores the handle: one warning, and the notification is spent.
    api.notify_auth_revoked();
    auto handle = std::make_shared<framework::RecordingAppHandle>();
    // Setting the handle does not replay the earlier notification, and the repeated call is
    // dropped without a second warning.
    api.set_app_handle(handle);
    api.notify_auth_revoked();
    EXPECT_TRUE(handle->events().empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "warning: Auth revoked but no AppHandle available to notify frontend"});

    // The expiry has its own once-only mark, so the spent revocation does not block it; the second
    // call adds nothing.
    api.notify_session_expired();
    api.notify_session_expired();
    ASSERT_EQ(handle->events().size(), 1u);
    EXPECT_EQ(handle->events()[0].name, "session_expired");
    EXPECT_TRUE(handle->events()[0].payload.is_null());

    api.reset_notification_flags(); // a new sign-in
    api.notify_auth_revoked();
    api.notify_session_expired();
    // The totals cover the whole test: the first revocation never reached the handle, so there is
    // one, while expiry was sent once before the reset and once after it.
    EXPECT_EQ(handle->events_named("auth_revoked").size(), 1u);
    EXPECT_EQ(handle->events_named("session_expired").size(), 2u);
}

} // namespace
} // namespace vantel::services
