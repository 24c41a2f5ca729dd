#pragma once

// The token store: the signed-in user's access and refresh tokens as two Secret Service items
// (libsecret) with the attributes service = "com.vantel.desktop" and account = "access_token" /
// "refresh_token". Every Secret Service call is asynchronous underneath and waited for with a
// time limit, so a locked keyring (whose unlock prompt nobody answers) can never hang a caller.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantel::utils {

inline constexpr const char* kKeyringService = "com.vantel.desktop";
inline constexpr const char* kAccessTokenAccount = "access_token";
inline constexpr const char* kRefreshTokenAccount = "refresh_token";
inline constexpr const char* kKeyringUnavailable = "Keyring unavailable";

struct KeyringError {
    enum class Kind { Access, Store, Delete };
    Kind kind;
    std::string text;

    // "Failed to access keyring: {}", "Failed to store in keyring: {}",
    // "Failed to delete from keyring: {}".
    [[nodiscard]] std::string to_string() const;
    bool operator==(const KeyringError&) const = default;
};

// The four operations the store needs of a keychain. Error texts are displayable and never
// carry a secret.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // Succeeds when the keychain can be reached (used when an entry handle is created).
    virtual std::expected<void, std::string> connect() = 0;
    // The item's secret; nullopt when there is no such item.
    virtual std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) = 0;
    // Creates the item or replaces its secret.
    virtual std::expected<void, std::string>
    write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // True when an item was deleted, false when there was none.
    virtual std::expected<bool, std::string> remove(const std::string& service,
                                                    const std::string& account) = 0;
};

// The Secret Service of the session bus through libsecret; each call waits at most `timeout`.
std::shared_ptr<SecretBackend>
make_secret_service_backend(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The backend new token stores use: the Secret Service, unless a test replaced it.
std::shared_ptr<SecretBackend> default_secret_backend();
void set_default_secret_backend(std::shared_ptr<SecretBackend> backend); // nullptr restores

// An in-memory keychain for tests, with scripted failures. Thread-safe.
class MemorySecretBackend final : public SecretBackend {
public:
    std::expected<void, std::string> connect() override;
    std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) override;
    std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                           const std::string& secret) override;
    std::expected<bool, std::string> remove(const std::string& service,
                                            const std::string& account) override;

    // Scripting: a failure text makes the matching operation fail with it.
    void fail_connect(std::optional<std::string> error);
    void fail_reads(std::optional<std::string> error);
    void fail_writes(std::optional<std::string> error);
    void fail_deletes(std::optional<std::string> error);
    // Inspection.
    [[nodiscard]] std::optional<std::string> item(const std::string& account) const;
    [[nodiscard]] int reads() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<std::string> connect_error_, read_error_, write_error_, delete_error_;
    int reads_ = 0;
};

// A handle for one item (service and account); creating it does not create the item.
class KeyringEntry {
public:
    KeyringEntry(std::shared_ptr<SecretBackend> backend, std::string service, std::string account);

    [[nodiscard]] const std::string& account() const { return account_; }
    std::expected<std::optional<std::string>, std::string> get_password() const;
    std::expected<void, std::string> set_password(const std::string& secret) const;
    std::expected<bool, std::string> delete_password() const;

private:
    std::shared_ptr<SecretBackend> backend_;
    std::string service_;
    std::string account_;
};

// An entry for service "com.vantel.desktop"; fails with the keychain's text when the keychain
// cannot be reached.
std::expected<KeyringEntry, std::string>
new_keyring_entry(std::string_view account,
                  const std::shared_ptr<SecretBackend>& backend = default_secret_backend());

class TokenStore {
public:
    // Both entries, created on first use rather than here: reaching the keychain can take two
    // D-Bus round trips of up to the backend's time limit, and a store is built during start-up.
    // An entry that cannot be created is logged and left empty (reads then give no token, writes
    // fail with "Keyring unavailable"). Copies share the entries.
    static TokenStore
    new_token_store(std::shared_ptr<SecretBackend> backend = default_secret_backend());

    std::expected<std::optional<std::string>, KeyringError> get_access_token() const;
    std::expected<std::optional<std::string>, KeyringError> get_refresh_token() const;
    std::expected<std::optional<std::string>, KeyringError> read_refresh_token() const {
        return get_refresh_token();
    }
    std::expected<void, KeyringError> store_access_token(const std::string& token) const;
    std::expected<void, KeyringError> store_refresh_token(const std::string& token) const;
    // Deletes both items; a missing item is not a failure. Both deletes are tried; a failure is
    // logged at error level and the first one returned, so a caller learns that a token survived.
    std::expected<void, KeyringError> delete_tokens() const;

    [[nodiscard]] bool has_access_entry() const { return entries().access.has_value(); }
    [[nodiscard]] bool has_refresh_entry() const { return entries().refresh.has_value(); }

private:
    struct Entries {
        std::shared_ptr<SecretBackend> backend;
        std::once_flag created;
        std::optional<KeyringEntry> access;
        std::optional<KeyringEntry> refresh;
    };
    const Entries& entries() const;

    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

} // namespace vantel::utils
