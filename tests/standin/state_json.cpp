// The stand-in's state as one JSON document (StandinServer::saved_state and restore_state), so
// that the executable can keep its service across runs. Bytes (file contents, uploaded objects)
// are Base64; times are whole clock ticks since the epoch, so a restored file keeps its exact
// update time. The settings of a run (faults, latency, the update feed, the test knobs of the
// change feed and of refreshes) are not part of it.
#include "standin/server_impl.hpp"
#include "standin/support.hpp"
#include "utils/base64.hpp"

#include <fmt/format.h>

namespace vantel::standin {

namespace {

using Doc = nlohmann::json;

// Raised on the first thing a saved document lacks; the message names it.
struct BadState {
    // Handed to the caller as the error text of restore_state, which catches this type.
    std::string message;
};

// Written by state_doc and demanded by read_state. Raising it makes documents saved with the old
// number unreadable, as there is no conversion between formats.
constexpr int kFormat = 1;

// The number has no unit of its own: it counts ticks of Clock's duration. If that duration
// changed, saved numbers would be read as different times.
Doc time_doc(TimePoint t) {
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

TimePoint time_of(const Doc& d) {
    return TimePoint(Clock::duration(d.get<std::int64_t>()));
}

// An absent value is written as null and not left out, because the readers use at(), which throws
// on a missing key. An empty string stays distinct from an absent one.
Doc opt_doc(const std::optional<std::string>& value) {
    return value ? Doc(*value) : Doc(nullptr);
}

// Anything other than null or a string throws a type error from get, which restore_state reports.
std::optional<std::string> opt_of(const Doc& d) {
    return d.is_null() ? std::nullopt : std::optional(d.get<std::string>());
}

Doc bytes_doc(std::string_view bytes) {
    return support::base64(bytes);
}

// Throws BadState on text that does not decode, so a damaged content stops the whole load instead
// of becoming an empty file.
std::string bytes_of(const Doc& d) {
    auto bytes = utils::decode_base64(d.get<std::string>());
    if (!bytes) {
        throw BadState{"a content is not Base64"};
    }
    return std::move(*bytes);
}

// The sequence number lives in the record around the folder, not in the folder itself, but both go
// into one flat object. The keys must match those folder_of reads.
Doc folder_doc(const FolderRec& rec) {
    const auto& f = rec.folder;
    return Doc{{"id", f.id},
               {"name", f.name},
               {"parentId", opt_doc(f.parent_id)},
               {"contactId", opt_doc(f.contact_id)},
               {"companyId", opt_doc(f.company_id)},
               {"visibility", opt_doc(f.visibility)},
               {"updatedAt", time_doc(f.updated_at)},
               {"deleted", f.deleted},
               {"seq", rec.seq}};
}

// at() throws on a missing key and get on a wrong type. Both exceptions derive from
// Doc::exception, so no check is needed here; restore_state turns them into an error.
FolderRec folder_of(const Doc& d) {
    FolderRec rec;
    auto& f = rec.folder;
    f.id = d.at("id").get<std::string>();
    f.name = d.at("name").get<std::string>();
    f.parent_id = opt_of(d.at("parentId"));
    f.contact_id = opt_of(d.at("contactId"));
    f.company_id = opt_of(d.at("companyId"));
    f.visibility = opt_of(d.at("visibility"));
    f.updated_at = time_of(d.at("updatedAt"));
    f.deleted = d.at("deleted").get<bool>();
    rec.seq = d.at("seq").get<std::uint64_t>();
    return rec;
}

// The content goes through Base64 because a JSON string must be valid UTF-8 and dump() throws on
// other bytes.
Doc file_doc(const FileRec& rec) {
    const auto& f = rec.file;
    return Doc{{"id", f.id},
               {"name", f.name},
               {"folderId", opt_doc(f.folder_id)},
               {"contactId", opt_doc(f.contact_id)},
               {"companyId", opt_doc(f.company_id)},
               {"mimeType", f.mime_type},
               {"visibility", f.visibility},
               {"content", bytes_doc(f.content)},
               {"version", f.version},
               {"updatedAt", time_doc(f.updated_at)},
               {"deleted", f.deleted},
               {"seq", rec.seq}};
}

// A field added to file_doc must be added here too. Reading it with at() would refuse documents
// saved before the field existed, so such a change calls for a new kFormat or a default.
FileRec file_of(const Doc& d) {
    FileRec rec;
    auto& f = rec.file;
    f.id = d.at("id").get<std::string>();
    f.name = d.at("name").get<std::string>();
    f.folder_id = opt_of(d.at("folderId"));
    f.contact_id = opt_of(d.at("contactId"));
    f.company_id = opt_of(d.at("companyId"));
    f.mime_type = d.at("mimeType").get<std::string>();
    f.visibility = d.at("visibility").get<std::string>();
    f.content = bytes_of(d.at("content"));
    f.version = d.at("version").get<int>();
    f.updated_at = time_of(d.at("updatedAt"));
    f.deleted = d.at("deleted").get<bool>();
    rec.seq = d.at("seq").get<std::uint64_t>();
    return rec;
}

Doc lock_doc(const Lock& l) {
    return Doc{{"fileId", l.file_id},
               {"userId", l.user_id},
               {"userName", l.user_name},
               {"clientId", l.client_id},
               {"sessionId", l.session_id},
               {"lockedAt", time_doc(l.locked_at)},
               {"expiresAt", time_doc(l.expires_at)}};
}

// The values are matched to Lock's members by position. The first five are all strings, so
// swapping two of them would still compile and would mix up, say, the user and the client.
Lock lock_of(const Doc& d) {
    return Lock{d.at("fileId").get<std::string>(),
                d.at("userId").get<std::string>(),
                d.at("userName").get<std::string>(),
                d.at("clientId").get<std::string>(),
                d.at("sessionId").get<std::string>(),
                time_of(d.at("lockedAt")),
                time_of(d.at("expiresAt"))};
}

// Takes no lock itself; saved_state holds the mutex around the call. The map of refresh tokens is
// not written, since read_state can derive it from the sessions.
Doc state_doc(const State& st) {
    Doc doc{{"format", kFormat},
            {"account", {{"id", st.account.id}, {"name", st.account.name}}},
            {"nextSeq", st.next_seq},
            {"webUser", opt_doc(st.web_user)}};
    // Starting from an explicit array makes an empty collection appear as [] and not as null. The
    // same holds for the collections below.
    auto& users = doc["users"] = Doc::array();
    for (const auto& u : st.users) {
        users.push_back({{"id", u.id}, {"email", u.email}, {"name", u.name}});
    }
    auto& contacts = doc["contacts"] = Doc::array();
    for (const auto& c : st.contacts) {
        contacts.push_back({{"id", c.id},
                            {"firstName", opt_doc(c.first_name)},
                            {"lastName", opt_doc(c.last_name)},
                            {"businessName", opt_doc(c.business_name)},
                            {"type", opt_doc(c.type)}});
    }
    auto& companies = doc["companies"] = Doc::array();
    for (const auto& c : st.companies) {
        companies.push_back({{"id", c.id}, {"name", c.name}});
    }
    auto& folders = doc["folders"] = Doc::array();
    // The map's key is not written separately: read_state takes it back from the record's own id.
    for (const auto& [id, rec] : st.folders) {
        folders.push_back(folder_doc(rec));
    }
    auto& files = doc["files"] = Doc::array();
    for (const auto& [id, rec] : st.files) {
        files.push_back(file_doc(rec));
    }
    auto& locks = doc["locks"] = Doc::array();
    for (const auto& [id, l] : st.locks) {
        locks.push_back(lock_doc(l));
    }
    auto& sessions = doc["sessions"] = Doc::array();
    for (const auto& [id, s] : st.sessions) {
        sessions.push_back({{"id", s.id},
                            {"userId", s.user_id},
                            {"refreshToken", s.refresh_token},
                            {"refreshExpiresAt", time_doc(s.refresh_expires_at)},
                            {"revoked", s.revoked}});
    }
    auto& access = doc["accessTokens"] = Doc::array();
    // Here the key is the token itself, which the value does not hold, so it has to be saved as a
    // member of its own. Codes, uploads and objects are handled the same way.
    for (const auto& [token, a] : st.access_tokens) {
        access.push_back(
            {{"token", token}, {"sessionId", a.session_id}, {"expiresAt", time_doc(a.expires_at)}});
    }
    auto& codes = doc["codes"] = Doc::array();
    for (const auto& [code, c] : st.codes) {
        codes.push_back({{"code", code},
                         {"userId", c.user_id},
                         {"challenge", c.challenge},
                         {"expiresAt", time_doc(c.expires_at)},
                         {"used", c.used}});
    }
    auto& uploads = doc["uploads"] = Doc::array();
    for (const auto& [key, u] : st.uploads) {
        uploads.push_back({{"key", key},
                           {"contentType", u.content_type},
                           {"fileId", opt_doc(u.file_id)},
                           {"expiresAt", time_doc(u.expires_at)},
                           {"confirmed", u.confirmed}});
    }
    auto& objects = doc["objects"] = Doc::array();
    // Uploaded bytes are arbitrary, so they are encoded like file contents.
    for (const auto& [key, o] : st.objects) {
        objects.push_back(
            {{"key", key}, {"bytes", bytes_doc(o.bytes)}, {"contentType", o.content_type}});
    }
    return doc;
}

// Fills the records of `st` from `doc`; the settings of the run stay as they are.
void read_state(const Doc& doc, State& st) {
    // The order of the tests matters: at("format") is reached only for an object that has the
    // member. A document with format 2, or with the text "1" in place of the number, ends here.
    if (!doc.is_object() || !doc.contains("format") || doc.at("format") != kFormat) {
        throw BadState{fmt::format("not a saved stand-in state of format {}", kFormat)};
    }
    // From here on a failure leaves `st` partly overwritten. If "sessions" is missing, for
    // instance, the folders, files and locks have already been replaced. The caller must therefore
    // pass a copy it can throw away.
    st.account = Account{doc.at("account").at("id").get<std::string>(),
                         doc.at("account").at("name").get<std::string>()};
    st.next_seq = doc.at("nextSeq").get<std::uint64_t>();
    st.web_user = opt_of(doc.at("webUser"));
    // `st` arrives holding the server's current records, so each collection is emptied before it
    // is filled; otherwise old records would mix with the loaded ones.
    st.users.clear();
    for (const auto& u : doc.at("users")) {
        st.users.push_back(User{u.at("id").get<std::string>(), u.at("email").get<std::string>(),
                                u.at("name").get<std::string>()});
    }
    st.contacts.clear();
    for (const auto& c : doc.at("contacts")) {
        st.contacts.push_back(Contact{c.at("id").get<std::string>(), opt_of(c.at("firstName")),
                                      opt_of(c.at("lastName")), opt_of(c.at("businessName")),
                                      opt_of(c.at("type"))});
    }
    st.companies.clear();
    for (const auto& c : doc.at("companies")) {
        st.companies.push_back(
            Company{c.at("id").get<std::string>(), c.at("name").get<std::string>()});
    }
    st.folders.clear();
    for (const auto& d : doc.at("folders")) {
        auto rec = folder_of(d);
        // Using rec for both the key and the value is sound: std::move only casts, and the key is
        // looked up before the assignment moves the record. If two entries share an id, the later
        // one wins.
        st.folders[rec.folder.id] = std::move(rec);
    }
    st.files.clear();
    for (const auto& d : doc.at("files")) {
        auto rec = file_of(d);
        st.files[rec.file.id] = std::move(rec);
    }
    st.locks.clear();
    for (const auto& d : doc.at("locks")) {
        auto l = lock_of(d);
        // Keyed by file, so at most one lock per file remains after loading.
        st.locks[l.file_id] = std::move(l);
    }
    st.sessions.clear();
    for (const auto& s : doc.at("sessions")) {
        // Filled by position, in the order id, user, refresh token, expiry, revoked.
        Session session{s.at("id").get<std::string>(), s.at("userId").get<std::string>(),
                        s.at("refreshToken").get<std::string>(), time_of(s.at("refreshExpiresAt")),
                        s.at("revoked").get<bool>()};
        st.sessions[session.id] = std::move(session);
    }
    // Each session's refresh token is its own; the map is rebuilt from them.
    st.refresh_tokens.clear();
    // Must come after the sessions are loaded. Revoked sessions get an entry as well, so their
    // tokens still lead to a session whose revoked flag can be looked at.
    for (const auto& [id, s] : st.sessions) {
        st.refresh_tokens[s.refresh_token] = id;
    }
    st.access_tokens.clear();
    for (const auto& a : doc.at("accessTokens")) {
        st.access_tokens[a.at("token").get<std::string>()] =
            AccessToken{a.at("sessionId").get<std::string>(), time_of(a.at("expiresAt"))};
    }
    st.codes.clear();
    for (const auto& c : doc.at("codes")) {
        // The used flag is restored too, so a code that was already spent is still marked as spent
        // in the next run.
        st.codes[c.at("code").get<std::string>()] =
            AuthCode{c.at("userId").get<std::string>(), c.at("challenge").get<std::string>(),
                     time_of(c.at("expiresAt")), c.at("used").get<bool>()};
    }
    st.uploads.clear();
    for (const auto& u : doc.at("uploads")) {
        // Uploads still waiting for confirmation are kept together with their expiry, and the
        // stored objects below are matched to them by the same kind of key.
        st.uploads[u.at("key").get<std::string>()] =
            PendingUpload{u.at("contentType").get<std::string>(), opt_of(u.at("fileId")),
                          time_of(u.at("expiresAt")), u.at("confirmed").get<bool>()};
    }
    st.objects.clear();
    for (const auto& o : doc.at("objects")) {
        st.objects[o.at("key").get<std::string>()] =
            StorageObject{bytes_of(o.at("bytes")), o.at("contentType").get<std::string>()};
    }
}

} // namespace

// The mutex is held until the text is complete, so the document shows one moment and no half-made
// change. The JSON library keeps object keys sorted, which lets callers compare states as text;
// the 1 is the indentation in spaces.
std::string StandinServer::saved_state() const {
    std::lock_guard lock(impl_->mu);
    return state_doc(impl_->st).dump(1);
}

std::expected<void, std::string> StandinServer::restore_state(std::string_view text) {
    // Read into a copy first: a document that fails half-way changes nothing.
    std::lock_guard lock(impl_->mu);
    // The copy also carries over the settings of the run, which read_state does not touch. The
    // mutex stays held until the copy is moved back, so no change made by another thread in
    // between is lost.
    State restored = impl_->st;
    try {
        // Empty or cut-off text makes parse throw a Doc::exception, so it takes the same path as a
        // missing member or a wrong type.
        read_state(Doc::parse(text), restored);
    } catch (const BadState& e) {
        return std::unexpected(e.message);
    } catch (const Doc::exception& e) {
        return std::unexpected(fmt::format("not a saved stand-in state: {}", e.what()));
    }
    // Reached only when the whole document was read, so the server moves from the old state to the
    // new one in a single step.
    impl_->st = std::move(restored);
    return {};
}

} // namespace vantel::standin
