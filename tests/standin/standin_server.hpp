#pragma once

#include "standin/standin_types.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stand-in of the Vantel service: a stateful, in-memory HTTP server on the loopback host
// with three listeners (the API under "/v2" together with the pre-signed storage URLs, the web
// application with its sign-in page, and the update feed). Tests run it in-process on free
// ports; the `vantel-standin` executable runs it on the local environment's ports.
//
// Every method is thread-safe; the server answers on several threads at once. Seeding methods
// throw std::invalid_argument for ids that do not exist (a mistake in the test); the change
// methods answer false for an unknown id.
//
// On the wire: success is {"status":"success","data":...}; a refusal is
// {"status":"error","error":{"type":...,"message":...}} with these types:
//   400 BadRequest (malformed JSON, missing or mistyped members), InvalidGrant (code exchange)
//   401 InvalidDesktopSecret, Unauthorized (no bearer token), InvalidToken, TokenExpired,
//       AccessRevoked, SessionExpired (refresh token lapsed)
//   404 NotFound, LockNotFound (renewal of a lock that is gone)
//   405 MethodNotAllowed (with an "Allow" header)
//   409 FileLocked (another client holds the lock)
// Storage URLs answer like the storage service: XML errors, 403 for a bad signature, an
// expired URL or a Content-Type other than the signed one, 400 without
// "x-amz-server-side-encryption: aws:kms".
//
// Typical use in a test:
//   StandinServer server;
//   const auto ann = server.add_user("ann@example.com", "Ann Lee");
//   const auto jane = server.add_person("Jane", "Doe");
//   server.add_file({"a.pdf", {std::nullopt, jane, std::nullopt}, "%PDF-1.4"});
//   ASSERT_TRUE(server.start());
//   // installation settings: server.api_base_url(), server.desktop_secret()
//   const auto tokens = server.issue_tokens(ann); // or the browser flow: sign_in_url()
//   Fault fault;                                  // the 2nd heartbeat answers 503
//   fault.path_pattern = "/sync/heartbeat$";
//   fault.status = 503;
//   server.add_fault(fault.nth_call(2));
//   ... run the client ...
//   EXPECT_EQ(server.requests("POST", "/files/confirm-upload$").size(), 1u);
// support::pkce_challenge() (standin/support.hpp) computes the S256 challenge of a verifier.
namespace vantel::standin {

class StandinServer {
public:
    explicit StandinServer(Options options = {});
    ~StandinServer(); // stops the server
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds the three listeners and starts answering. Fails with a text when a port is taken.
    std::expected<void, std::string> start();
    // Stops all listeners; running delays end at once. Safe to call twice.
    void stop();
    bool running() const;

    // ---- addresses and installation settings
    std::uint16_t api_port() const;
    std::uint16_t web_port() const;
    std::uint16_t update_port() const;
    std::string api_origin() const;   // "http://127.0.0.1:<api port>"
    std::string api_base_url() const; // api_origin() + "/v2"
    std::string web_app_url() const;  // "http://127.0.0.1:<web port>"
    std::string update_url() const;   // "http://127.0.0.1:<update port>"
    std::string latest_json_url() const;
    const std::string& desktop_secret() const;
    // The browser sign-in page for a PKCE challenge and state (as the sign-in screen builds it).
    std::string sign_in_url(std::string_view code_challenge, std::string_view state) const;

    // ---- seeding (each change stamps updatedAt and shows up in the change feed)
    Account account() const;
    std::string add_user(std::string email, std::string name = {});
    std::string add_contact(Contact contact); // id ignored unless set; returns the id
    std::string add_person(std::string first_name, std::string last_name);
    std::string add_company(std::string name);
    // A company that is also listed as a business contact under the same id (the intake
    // screens pick companies from the contact list and send that id as the company id).
    std::string add_business(std::string name);
    std::string add_folder(FolderSeed seed);
    std::string add_file(FileSeed seed);
    // Sample data: two users, people, businesses (add_business), folders and files in the
    // contacts', the companies' and the general area. Returns the id of the first user.
    std::string seed_demo();

    // ---- changes made on the service by someone else
    bool rename_file(const std::string& id, std::string name);
    bool update_file_content(const std::string& id, std::string content,
                             std::optional<std::string> mime_type = std::nullopt);
    bool set_file_visibility(const std::string& id, std::string visibility);
    bool move_file(const std::string& id, Placement placement);
    bool delete_file(const std::string& id);
    bool rename_folder(const std::string& id, std::string name);
    bool move_folder(const std::string& id, Placement placement);
    bool delete_folder(const std::string& id); // with everything inside it
    bool update_contact(Contact contact);      // replaces the fields of contact.id
    bool rename_company(const std::string& id, std::string name);
    // Takes the lock of a file for another client of that user (as another desktop would).
    std::optional<Lock> lock_file_as(const std::string& file_id, const std::string& user_id);
    bool release_lock(const std::string& file_id);
    bool expire_lock(const std::string& file_id);

    // ---- inspection
    std::vector<User> users() const;
    std::vector<Contact> contacts() const;
    std::vector<Company> companies() const;
    std::vector<Folder> folders(bool include_deleted = false) const;
    std::vector<File> files(bool include_deleted = false) const;
    std::optional<Folder> folder(const std::string& id) const;
    std::optional<File> file(const std::string& id) const;
    // First live file / folder with that name (and that parent folder, when given).
    std::optional<File> find_file(std::string_view name,
                                  std::optional<std::string> folder_id = std::nullopt) const;
    std::optional<Folder> find_folder(std::string_view name,
                                      std::optional<std::string> parent_id = std::nullopt) const;
    std::vector<Lock> locks() const; // unexpired locks
    std::optional<Lock> lock(const std::string& file_id) const;
    std::optional<std::string> storage_object(const std::string& key) const;
    std::vector<Session> sessions() const;

    // ---- sessions and tokens
    Tokens issue_tokens(const std::string& user_id);
    // An authorization code for the user, bound to the S256 challenge (as the web page issues).
    std::string issue_auth_code(const std::string& user_id, std::string code_challenge);
    // The user that the web sign-in page signs in (default: the first user).
    void set_web_sign_in_user(const std::string& user_id);
    void set_refresh_outcome(RefreshOutcome outcome);
    void expire_access_token(const std::string& access_token);
    void expire_all_access_tokens();
    void expire_refresh_tokens();
    void revoke_user(const std::string& user_id); // every session of that user
    void revoke_session(const std::string& session_id);

    // ---- change feed
    // Caps the snapshot page size below the client's limit, to exercise paging.
    void set_snapshot_page_size(std::size_t items);
    // The next change-feed answer carries resetRequired true (only the next one).
    void require_reset();

    // ---- update feed
    void set_update_release(UpdateRelease release);
    void set_latest_json(std::string raw_manifest); // served as it stands
    void clear_update_feed();                       // "/latest.json" answers 404
    std::string package_url(std::string_view package_name) const;

    // ---- keeping the state across runs (state_file.hpp)
    // Everything the service knows (account, people, folders and files with their bytes,
    // sessions and tokens, locks, uploads) as a JSON text. Faults, latency, the update feed and
    // the change feed's test settings belong to a run and are not part of it.
    std::string saved_state() const;
    // Replaces that state with a saved one. A text that is not one changes nothing and answers
    // what is wrong with it.
    std::expected<void, std::string> restore_state(std::string_view text);

    // ---- faults
    FaultId add_fault(Fault fault);
    void remove_fault(FaultId id);
    void clear_faults();

    // ---- latency and load
    // Every API and storage request is answered this long after it arrived, as a distant
    // service would (0, the default: at once). Requests wait side by side, so many in flight
    // take about one latency in all; stop() ends the waits.
    void set_latency(std::chrono::milliseconds latency);
    std::chrono::milliseconds latency() const;
    // The most API and storage requests that were being answered at one time since the last
    // reset (or the start).
    std::size_t peak_requests_in_flight() const;
    void reset_peak_requests_in_flight();

    // ---- request log
    std::vector<LoggedRequest> requests() const;
    // Requests whose method matches (empty: any) and whose path contains a match of the regex.
    std::vector<LoggedRequest> requests(std::string_view method,
                                        std::string_view path_pattern) const;
    void clear_requests();
    // Every file the change feed and the snapshot answered with, in order (the log of what the
    // client was told about each file's version and update time).
    std::vector<ReportedFile> reported_files() const;
    // Waits until at least `count` such requests are logged; false on timeout.
    bool wait_for_requests(std::string_view method, std::string_view path_pattern,
                           std::size_t count, std::chrono::milliseconds timeout) const;

    // ---- clock: every expiry check and every timestamp uses now() (system time + offset)
    void advance_clock(std::chrono::seconds by);
    TimePoint now() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vantel::standin
