/*
 * Keeps the access and refresh tokens in a keychain and turns libsecret's asynchronous calls into
 * blocking ones with a time limit. A token method gets its entry from entries(), which creates
 * both on first use, and the entry forwards to its backend. The libsecret backend posts each call
 * to one shared keyring thread and sleeps on a condition variable until the callback reports back
 * or time runs out. Backends report errors as plain text, and the token functions wrap that text
 * in a KeyringError that says which kind of operation failed.
 */
#include "utils/keyring.hpp"

#include <condition_variable>
#include <functional>
#include <libsecret/secret.h>
#include <thread>

#include "utils/glib_ptr.hpp"
#include "utils/log.hpp"
#include "utils/main_context.hpp"

namespace vantel::utils {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::utils::keyring");
}

// The schema is a function-local static, so its address stays valid for calls that are still
// running after their caller has returned.
const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        // Zero-initialised because libsecret reads the attribute list up to the first entry with a
        // null name.
        SecretSchema s{};
        s.name = "com.vantel.desktop.Token";
        // Items are matched by their two attributes alone, so an item stored under another schema
        // name is found as well.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// One asynchronous Secret Service call. The caller waits for `done` with a time limit; the
// call itself runs on the keyring thread's main context and may finish after the caller gave
// up, so everything it touches lives in this shared object.
struct PendingCall {
    // The callback writes the result fields under this mutex on the keyring thread, while the
    // caller waits on another thread.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string error;
    bool failed = false;
    std::optional<std::string> text; // a password read
    bool flag = false;               // an item removed
    // Created with the call so that the waiting thread can cancel it at any moment; GCancellable
    // may be used from several threads.
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};

    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // Takes ownership of `err`; null means success. This has to be the callback's last step,
    // because setting `done` releases the waiter, which then reads `text` or `flag`. It locks the
    // mutex itself, so the callback must have released it first.
    void finish(GError* err) {
        std::lock_guard lock(mutex);
        if (err != nullptr) {
            failed = true;
            error = err->message != nullptr ? err->message : "unknown Secret Service error";
            g_error_free(err);
        }
        done = true;
        cv.notify_all();
    }
};

// The thread that runs the GLib main context on which every libsecret call is started and
// completes. It lives for the rest of the process.
class KeyringThread {
public:
    // The first call starts the thread; initialisation of a local static is thread-safe, so
    // concurrent first callers share one instance.
    static KeyringThread& instance() {
        static auto* thread = new KeyringThread(); // never destroyed: calls may still be pending
        return *thread;
    }

    // Runs `start` on the keyring thread; it begins an asynchronous call that completes `call`.
    void post(std::function<void()> start) { post_to_context(context_, std::move(start)); }

private:
    KeyringThread() : context_(g_main_context_new()) {
        std::thread([ctx = context_] {
            // GLib delivers an asynchronous result to the context that was the thread default when
            // the call started. Without this push, callbacks would go to the global default
            // context instead of this loop.
            g_main_context_push_thread_default(ctx);
            GMainLoop* loop = g_main_loop_new(ctx, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    // Holds the reference from g_main_context_new() and is not released, since the instance
    // outlives every caller.
    GMainContext* context_;
};

// Each operation hands run() a function that starts one libsecret call, then translates the
// finished PendingCall into its own result type. The time limit applies to each operation
// separately.
class SecretServiceBackend final : public SecretBackend {
public:
    explicit SecretServiceBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    std::expected<void, std::string> connect() override {
        auto call = run([](const std::shared_ptr<PendingCall>& c) {
            // A C callback can carry just one raw pointer, so a heap copy of the shared_ptr
            // travels through it. The callback takes it back into a unique_ptr, which keeps the
            // PendingCall alive until the callback ends, even if the caller timed out long before.
            auto* hold = new std::shared_ptr<PendingCall>(c);
            secret_service_get(
                SECRET_SERVICE_OPEN_SESSION, c->cancellable.get(),
                [](GObject*, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<PendingCall>> h(
                        static_cast<std::shared_ptr<PendingCall>*>(data));
                    GError* err = nullptr;
                    // Only reachability matters here, so the service reference is dropped as soon
                    // as the callback returns.
                    GObjectPtr<SecretService> service(secret_service_get_finish(result, &err));
                    (*h)->finish(err);
                },
                hold);
        });
        if (!call) {
            return std::unexpected(call.error());
        }
        return {};
    }

    std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) override {
        // Captured by value: the function runs on the keyring thread, possibly after a time-out
        // has ended the caller's references. The name and value pairs passed below must use the
        // schema's attributes and end with a null pointer.
        auto call = run([service, account](const std::shared_ptr<PendingCall>& c) {
            auto* hold = new std::shared_ptr<PendingCall>(c);
            secret_password_lookup(
                token_schema(), c->cancellable.get(),
                [](GObject*, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<PendingCall>> h(
                        static_cast<std::shared_ptr<PendingCall>*>(data));
                    GError* err = nullptr;
                    gchar* password = secret_password_lookup_finish(result, &err);
                    // Null without an error means that there is no such item; `text` then stays
                    // empty and read() returns nullopt. Null with an error becomes a failure in
                    // finish().
                    if (password != nullptr) {
                        // Scoped to this block, because finish() locks the same non-recursive
                        // mutex and would deadlock if it were still held.
                        std::lock_guard lock((*h)->mutex);
                        (*h)->text = std::string(password);
                        // The password belongs to the callback and needs libsecret's own function,
                        // which clears the memory before freeing it.
                        secret_password_free(password);
                    }
                    (*h)->finish(err);
                },
                hold, "service", service.c_str(), "account", account.c_str(), nullptr);
        });
        if (!call) {
            return std::unexpected(call.error());
        }
        // Read without the lock: run() has seen `done` under the mutex, and the callback changes
        // nothing after setting it.
        return (*call)->text;
    }

    std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                           const std::string& secret) override {
        auto call = run([service, account, secret](const std::shared_ptr<PendingCall>& c) {
            auto* hold = new std::shared_ptr<PendingCall>(c);
            // The label is what keyring managers show to the user; lookups go by the attributes
            // and ignore it.
            const std::string label = "Vantel Desktop (" + account + ")";
            secret_password_store(
                token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                c->cancellable.get(),
                [](GObject*, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<PendingCall>> h(
                        static_cast<std::shared_ptr<PendingCall>*>(data));
                    GError* err = nullptr;
                    // The boolean result can be dropped because a failed store also sets `err`.
                    secret_password_store_finish(result, &err);
                    (*h)->finish(err);
                },
                hold, "service", service.c_str(), "account", account.c_str(), nullptr);
        });
        if (!call) {
            return std::unexpected(call.error());
        }
        return {};
    }

    std::expected<bool, std::string> remove(const std::string& service,
                                            const std::string& account) override {
        auto call = run([service, account](const std::shared_ptr<PendingCall>& c) {
            auto* hold = new std::shared_ptr<PendingCall>(c);
            secret_password_clear(
                token_schema(), c->cancellable.get(),
                [](GObject*, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<PendingCall>> h(
                        static_cast<std::shared_ptr<PendingCall>*>(data));
                    GError* err = nullptr;
                    // FALSE without an error means that nothing matched, which remove() reports as
                    // false rather than as a failure.
                    const gboolean removed = secret_password_clear_finish(result, &err);
                    {
                        std::lock_guard lock((*h)->mutex);
                        (*h)->flag = removed != FALSE;
                    }
                    (*h)->finish(err);
                },
                hold, "service", service.c_str(), "account", account.c_str(), nullptr);
        });
        if (!call) {
            return std::unexpected(call.error());
        }
        return (*call)->flag;
    }

private:
    using Start = std::function<void(const std::shared_ptr<PendingCall>&)>;

    // Starts the call on the keyring thread and waits for it at most `timeout_`; on time-out the
    // call is cancelled and left to finish on its own.
    std::expected<std::shared_ptr<PendingCall>, std::string> run(Start start) const {
        // Shared between this frame and the posted function, so either side may let go first.
        // Don't call run() from the keyring thread: waiting there would block the very loop that
        // has to deliver the result, and the call would time out.
        auto call = std::make_shared<PendingCall>();
        KeyringThread::instance().post([call, start = std::move(start)] { start(call); });
        std::unique_lock lock(call->mutex);
        // The predicate covers a call that completes before the wait begins as well as spurious
        // wake-ups.
        if (!call->cv.wait_for(lock, timeout_, [&] { return call->done; })) {
            // Asks the operation to stop but does not wait for it. The callback still runs later
            // and completes a PendingCall that nobody reads any more.
            g_cancellable_cancel(call->cancellable.get());
            return std::unexpected(std::string("Timed out waiting for the Secret Service"));
        }
        if (call->failed) {
            return std::unexpected(call->error);
        }
        return call;
    }

    std::chrono::milliseconds timeout_;
};

// Guards the override below; hold it for every access to default_backend_override().
std::mutex& default_backend_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Null while no replacement is set. Returned by reference so that the setter can assign through
// it.
std::shared_ptr<SecretBackend>& default_backend_override() {
    static std::shared_ptr<SecretBackend> backend;
    return backend;
}

} // namespace

std::string KeyringError::to_string() const {
    switch (kind) {
    case Kind::Access:
        return "Failed to access keyring: " + text;
    case Kind::Store:
        return "Failed to store in keyring: " + text;
    case Kind::Delete:
        return "Failed to delete from keyring: " + text;
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return text;
}

std::shared_ptr<SecretBackend> make_secret_service_backend(std::chrono::milliseconds timeout) {
    return std::make_shared<SecretServiceBackend>(timeout);
}

// Returns a shared copy, so a store built earlier keeps its backend when the default is replaced
// later.
std::shared_ptr<SecretBackend> default_secret_backend() {
    std::lock_guard lock(default_backend_mutex());
    if (auto& chosen = default_backend_override()) {
        return chosen;
    }
    // Built on the first call that finds no override, then reused. Construction just records the
    // time limit; the Secret Service is not contacted until an operation runs.
    static const auto secret_service = make_secret_service_backend();
    return secret_service;
}

void set_default_secret_backend(std::shared_ptr<SecretBackend> backend) {
    std::lock_guard lock(default_backend_mutex());
    default_backend_override() = std::move(backend);
}

// ---- MemorySecretBackend ----

std::expected<void, std::string> MemorySecretBackend::connect() {
    std::lock_guard lock(mutex_);
    if (connect_error_) {
        return std::unexpected(*connect_error_);
    }
    return {};
}

std::expected<std::optional<std::string>, std::string>
MemorySecretBackend::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // Counted before the scripted failure is checked, so failed reads are included in reads().
    ++reads_;
    if (read_error_) {
        return std::unexpected(*read_error_);
    }
    if (auto it = items_.find({service, account}); it != items_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::expected<void, std::string> MemorySecretBackend::write(const std::string& service,
                                                            const std::string& account,
                                                            const std::string& secret) {
    std::lock_guard lock(mutex_);
    // A scripted failure returns before the map is touched, so the old secret stays in place.
    if (write_error_) {
        return std::unexpected(*write_error_);
    }
    items_[{service, account}] = secret;
    return {};
}

std::expected<bool, std::string> MemorySecretBackend::remove(const std::string& service,
                                                             const std::string& account) {
    std::lock_guard lock(mutex_);
    if (delete_error_) {
        return std::unexpected(*delete_error_);
    }
    // A map holds at most one item per key, so erase() gives 1 for a deleted item and 0 for a
    // missing one.
    return items_.erase({service, account}) > 0;
}

// The failure stays in force for every later call until it is replaced; nullopt clears it. The
// three setters below work the same way.
void MemorySecretBackend::fail_connect(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    connect_error_ = std::move(error);
}

void MemorySecretBackend::fail_reads(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
}

void MemorySecretBackend::fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

void MemorySecretBackend::fail_deletes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    delete_error_ = std::move(error);
}

// Looks straight into the map under kKeyringService, so it ignores scripted read failures and
// leaves the read count unchanged.
std::optional<std::string> MemorySecretBackend::item(const std::string& account) const {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find({kKeyringService, account}); it != items_.end()) {
        return it->second;
    }
    return std::nullopt;
}

int MemorySecretBackend::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// ---- KeyringEntry ----

KeyringEntry::KeyringEntry(std::shared_ptr<SecretBackend> backend, std::string service,
                           std::string account)
    : backend_(std::move(backend)), service_(std::move(service)), account_(std::move(account)) {}

// Errors pass through as the backend's plain text; read_entry() and write_entry() add the kind.
std::expected<std::optional<std::string>, std::string> KeyringEntry::get_password() const {
    return backend_->read(service_, account_);
}

std::expected<void, std::string> KeyringEntry::set_password(const std::string& secret) const {
    return backend_->write(service_, account_, secret);
}

std::expected<bool, std::string> KeyringEntry::delete_password() const {
    return backend_->remove(service_, account_);
}

std::expected<KeyringEntry, std::string>
new_keyring_entry(std::string_view account, const std::shared_ptr<SecretBackend>& backend) {
    if (!backend) {
        return std::unexpected(std::string("no keychain backend"));
    }
    // Connects for every entry, so creating the store's two entries contacts the keychain twice.
    if (auto reached = backend->connect(); !reached) {
        return std::unexpected(reached.error());
    }
    return KeyringEntry(backend, kKeyringService, std::string(account));
}

// ---- TokenStore ----

TokenStore TokenStore::new_token_store(std::shared_ptr<SecretBackend> backend) {
    // The backend is only recorded here. A null one is accepted too, and shows up on first use as
    // two logged "no keychain backend" errors.
    TokenStore store;
    store.entries_->backend = std::move(backend);
    return store;
}

// The once_flag sits in the shared Entries, so creation runs once for a store and all its copies,
// and concurrent callers wait for it. With the default limit of five seconds and no answer, the
// first caller can wait about ten. An entry that failed stays empty for the life of the store.
const TokenStore::Entries& TokenStore::entries() const {
    std::call_once(entries_->created, [this] {
        // One account's failure does not stop the other. The account is compared as a string_view
        // below, which compares characters rather than pointers.
        for (const char* account : {kAccessTokenAccount, kRefreshTokenAccount}) {
            auto entry = new_keyring_entry(account, entries_->backend);
            if (!entry) {
                logger().error("Failed to create keyring entry for {}: {}", account, entry.error());
                continue;
            }
            (std::string_view(account) == kAccessTokenAccount ? entries_->access
                                                              : entries_->refresh) =
                std::move(*entry);
        }
    });
    return *entries_;
}

namespace {

std::expected<std::optional<std::string>, KeyringError>
read_entry(const std::optional<KeyringEntry>& entry) {
    // An entry that could not be created reads like a missing token, whereas write_entry() reports
    // an error for it.
    if (!entry) {
        return std::nullopt;
    }
    auto value = entry->get_password();
    if (!value) {
        return std::unexpected(KeyringError{KeyringError::Kind::Access, value.error()});
    }
    return *value;
}

std::expected<void, KeyringError> write_entry(const std::optional<KeyringEntry>& entry,
                                              const std::string& token) {
    // Reported as Access rather than Store, since the keychain was not reached and no write was
    // attempted.
    if (!entry) {
        return std::unexpected(KeyringError{KeyringError::Kind::Access, kKeyringUnavailable});
    }
    if (auto written = entry->set_password(token); !written) {
        return std::unexpected(KeyringError{KeyringError::Kind::Store, written.error()});
    }
    return {};
}

} // namespace

std::expected<std::optional<std::string>, KeyringError> TokenStore::get_access_token() const {
    return read_entry(entries().access);
}

std::expected<std::optional<std::string>, KeyringError> TokenStore::get_refresh_token() const {
    return read_entry(entries().refresh);
}

std::expected<void, KeyringError> TokenStore::store_access_token(const std::string& token) const {
    return write_entry(entries().access, token);
}

std::expected<void, KeyringError> TokenStore::store_refresh_token(const std::string& token) const {
    return write_entry(entries().refresh, token);
}

std::expected<void, KeyringError> TokenStore::delete_tokens() const {
    std::expected<void, KeyringError> outcome;
    // Pointers avoid copying the entries; they point into the shared Entries, which this store
    // keeps alive.
    for (const auto* entry : {&entries().access, &entries().refresh}) {
        if (!*entry) {
            continue;
        }
        if (auto deleted = (*entry)->delete_password(); !deleted) {
            KeyringError failure{KeyringError::Kind::Delete, deleted.error()};
            logger().error("{} ({})", failure.to_string(), (*entry)->account());
            // Keeps the first failure. If both deletes fail, both are logged and the access
            // token's error is returned.
            if (outcome) {
                outcome = std::unexpected(std::move(failure));
            }
        }
    }
    return outcome;
}

} // namespace vantel::utils
