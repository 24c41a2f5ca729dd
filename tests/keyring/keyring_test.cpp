#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <libsecret/secret.h>

#include "services/api_client.hpp"
#include "utils/keyring.hpp"

namespace vantel::utils {
namespace {

// What another Secret Service client sees under the same attributes.
std::string secret_tool_lookup(const std::string& account) {
    const std::string command =
        "secret-tool lookup service com.vantel.desktop account " + account + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buf{};
        while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) {
            out += buf.data();
        }
        ::pclose(pipe);
    }
    return out;
}

TEST(SecretService, TokenRoundTrip) {
    const auto store = TokenStore::new_token_store();
    ASSERT_TRUE(store.has_access_entry());
    ASSERT_TRUE(store.has_refresh_entry());
    EXPECT_TRUE(store.delete_tokens()); // nothing stored yet: not a failure
    EXPECT_EQ(store.get_access_token().value(), std::nullopt);
    EXPECT_EQ(store.get_refresh_token().value(), std::nullopt);

    ASSERT_TRUE(store.store_access_token("access-1"));
    ASSERT_TRUE(store.store_refresh_token("refresh-1"));
    ASSERT_TRUE(store.store_access_token("access-2")); // replaces the item
    const auto other = TokenStore::new_token_store();
    EXPECT_EQ(other.get_access_token().value(), "access-2");
    EXPECT_EQ(other.get_refresh_token().value(), "refresh-1");
    EXPECT_EQ(secret_tool_lookup("access_token"), "access-2");

    EXPECT_TRUE(other.delete_tokens());
    EXPECT_EQ(store.get_access_token().value(), std::nullopt);
    EXPECT_EQ(store.get_refresh_token().value(), std::nullopt);
    ASSERT_TRUE(store.store_refresh_token("refresh-only"));
    EXPECT_TRUE(store.delete_tokens());
    EXPECT_EQ(secret_tool_lookup("refresh_token"), "");
}

// A locked keyring wants an unlock prompt that nobody answers: the call must come back.
TEST(SecretService, LockedKeyringCannotHangACall) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    GList* locked = nullptr;
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, &locked, &error), 0);
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);

    const auto backend = make_secret_service_backend(std::chrono::seconds(2));
    const auto started = std::chrono::steady_clock::now();
    const auto written = backend->write(kKeyringService, "access_token", "while-locked");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    if (written) {
        // The daemon unlocked without a prompt; the item must then really be there.
        EXPECT_EQ(backend->read(kKeyringService, "access_token").value(), "while-locked");
    }
    g_object_unref(service);
}

TEST(NoSecretService, StoreAnswersKeyringUnavailable) {
    const auto store = TokenStore::new_token_store();
    EXPECT_FALSE(store.has_access_entry());
    EXPECT_EQ(store.get_access_token().value(), std::nullopt);
    const auto stored = store.store_access_token("t");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().to_string(), "Failed to access keyring: Keyring unavailable");
    EXPECT_EQ(store.store_refresh_token("t").error().text, "Keyring unavailable");
    store.delete_tokens();
}

// A Secret Service that never answers: every call comes back after the time limit.
TEST(SilentSecretService, CallsComeBackAfterTheTimeLimit) {
    const auto backend = make_secret_service_backend(std::chrono::seconds(1));
    const auto started = std::chrono::steady_clock::now();
    const auto reached = backend->connect();
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error(), "Timed out waiting for the Secret Service");
    const auto read = backend->read(kKeyringService, "access_token");
    ASSERT_FALSE(read);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    const auto store = TokenStore::new_token_store(backend);
    EXPECT_EQ(store.store_access_token("t").error().text, "Keyring unavailable");
}

// Start-up builds the API client (and its token store) on the GTK thread before the window is
// shown: with a keychain that never answers, that must not wait for the keychain at all.
TEST(SilentSecretService, BuildingTheClientDoesNotWaitForTheKeychain) {
    const auto started = std::chrono::steady_clock::now();
    const services::ApiClient client(
        platform::InstallationSettings{"https://api.example.test/v2",
                                       "0123456789abcdef0123456789abcdef"},
        make_secret_service_backend(std::chrono::seconds(5)));
    const auto store = TokenStore::new_token_store();
    // Waiting would take the keychain's whole time limit; building takes milliseconds. The
    // margin is wide so that a busy machine does not fail this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The first use still reaches the keychain and comes back empty after the time limit.
    EXPECT_EQ(client.tokens().get_access_token().value(), std::nullopt);
}

} // namespace
} // namespace vantel::utils
