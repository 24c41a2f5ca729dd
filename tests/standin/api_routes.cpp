// The REST API under "/v2" and the pre-signed storage URLs of the stand-in.
#include "standin/server_impl.hpp"
#include "standin/support.hpp"
#include "utils/time_format.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <variant>

namespace vantel::standin {

namespace {

// ---- request body readers (a wrong type is a 400 with the error envelope)

std::optional<std::string> opt_string(const Json& body, const char* key) {
    // A missing key and an explicit null both give nullopt, so a caller cannot tell them apart. An
    // empty string is passed on as a value, and a caller that minds must test for it, as
    // patch_file does for name.
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw HttpError{400, "BadRequest", fmt::format("{} must be a string", key)};
    }
    return it->get<std::string>();
}

// Goes through opt_string, so a wrong type keeps its "must be a string" error, while missing, null
// and empty all answer "is required".
std::string req_string(const Json& body, const char* key) {
    auto value = opt_string(body, key);
    if (!value || value->empty()) {
        throw HttpError{400, "BadRequest", fmt::format("{} is required", key)};
    }
    return *value;
}

// Zero is accepted. A JSON 5 is held as unsigned and passes at once; -1 is held as signed, so it
// is read as int64 and refused. Fractions and quoted numbers such as "5" fail the type test.
std::uint64_t req_size(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !(it->is_number_unsigned() || it->is_number_integer()) ||
        (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
        throw HttpError{400, "BadRequest", fmt::format("{} must be a non-negative integer", key)};
    }
    return it->get<std::uint64_t>();
}

// An absent parameter gives nullopt, so the caller picks its default with value_or. One that is
// present but bad is a 400 and does not fall back to the default. Both bounds are inclusive.
std::optional<std::uint64_t> query_number(const httplib::Request& req, const char* key,
                                          std::uint64_t min, std::uint64_t max) {
    if (!req.has_param(key)) {
        return std::nullopt;
    }
    const auto text = req.get_param_value(key);
    std::uint64_t value = 0;
    // from_chars stops at the first character it cannot use, so the end pointer has to be compared
    // with the end of the text: "10x" parses as 10 but stops early and is refused. A sign is not
    // accepted for an unsigned value, and a number too big for 64 bits sets ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < min ||
        value > max) {
        throw HttpError{400, "BadRequest",
                        fmt::format("{} must be an integer from {} to {}", key, min, max)};
    }
    return value;
}

// The folder id, contact id and company id keys of a body, as a placement.
Placement placement_from(const Json& body, const char* folder_key) {
    // Reads the keys without checking that they name anything; callers pass the result to
    // check_placement before they use it. The folder key differs by route: "folderId" for files,
    // "parentId" for folders.
    return Placement{opt_string(body, folder_key), opt_string(body, "contactId"),
                     opt_string(body, "companyId")};
}

// The reference is to the stored record, so what a handler writes through it changes the state
// directly. Handlers therefore finish their checks before the first write.
FileRec& live_file_or_404(State& st, const std::string& id) {
    auto* rec = st.live_file(id);
    if (rec == nullptr) {
        throw HttpError{404, "NotFound", "File not found"};
    }
    return *rec;
}

FolderRec& live_folder_or_404(State& st, const std::string& id) {
    auto* rec = st.live_folder(id);
    if (rec == nullptr) {
        throw HttpError{404, "NotFound", "Folder not found"};
    }
    return *rec;
}

// A lock whose expiry equals the present moment already counts as gone. The stale entry stays in
// the map, so code that needs to know whether a file is locked must ask here and not look at the
// map itself.
const Lock* current_lock(const Ctx& ctx, const std::string& file_id) {
    const auto it = ctx.st.locks.find(file_id);
    if (it == ctx.st.locks.end() || it->second.expires_at <= ctx.impl.now()) {
        return nullptr;
    }
    return &it->second;
}

// Takes the answer by value and hands it back with the two lists added. Contacts of type
// "business" or "company" are left out of "contacts"; "companies" is filled from its own list.
Json contacts_and_companies(const State& st, Json data) {
    data["contacts"] = Json::array();
    for (const auto& c : st.contacts) {
        if (c.type != "business" && c.type != "company") {
            data["contacts"].push_back(feed_contact_json(c));
        }
    }
    data["companies"] = Json::array();
    for (const auto& c : st.companies) {
        data["companies"].push_back(Json::object({{"_id", c.id}, {"name", c.name}}));
    }
    return data;
}

// Storage answers are XML, not the JSON envelope of the API handlers, so storage handlers return
// this where the others throw HttpError. The code and message go in unescaped and must already be
// valid XML text.
Reply storage_error(int status, std::string_view code, std::string_view message) {
    return Reply{status,
                 fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                             "<Message>{}</Message></Error>",
                             code, message),
                 "application/xml",
                 {}};
}

// Checks a pre-signed storage URL; answers the storage error when it does not hold.
std::optional<Reply> check_storage_url(const Ctx& ctx, const std::string& method,
                                       const std::string& key) {
    // The signature is judged before the time, so a URL that fails the signature test reports a
    // mismatch even if it is also out of date, and "Request has expired" is kept for one that
    // passed it.
    const auto expires = ctx.req.get_param_value("expires");
    const auto signature = ctx.req.get_param_value("signature");
    if (expires.empty() || signature.empty() ||
        !ctx.impl.storage_signature_ok(method, key, expires, signature)) {
        return storage_error(403, "SignatureDoesNotMatch",
                             "The request signature we calculated does not match the signature "
                             "you provided.");
    }
    // from_chars leaves the value alone when it finds no number, so the starting 0 makes such text
    // count as long expired. The limit itself is already too late: with expires=1000 the URL works
    // at second 999 and is refused at 1000.
    std::int64_t expires_at = 0;
    std::from_chars(expires.data(), expires.data() + expires.size(), expires_at);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(ctx.impl.now().time_since_epoch()).count();
    if (now >= expires_at) {
        return storage_error(403, "AccessDenied", "Request has expired");
    }
    return std::nullopt;
}

// ---- handlers

Reply auth_token(Ctx& ctx) {
    const auto code = opt_string(ctx.body, "code");
    const auto verifier = opt_string(ctx.body, "codeVerifier");
    if (!code || !verifier) {
        throw HttpError{400, "BadRequest", "code and codeVerifier are required"};
    }
    const auto it = ctx.st.codes.find(*code);
    // Unknown, used and expired codes share one answer, so the client cannot tell which case it
    // met; in each it has to start a new sign-in.
    if (it == ctx.st.codes.end() || it->second.used || it->second.expires_at <= ctx.impl.now()) {
        throw HttpError{400, "InvalidGrant", "Invalid or expired authorization code"};
    }
    it->second.used = true; // one attempt per code, whatever its outcome
    // PKCE allows 43 to 128 characters from letters, digits and "-._~". A verifier outside that
    // form is refused before any challenge is computed, with the same error as a mismatch.
    const bool verifier_form = verifier->size() >= 43 && verifier->size() <= 128 &&
                               std::all_of(verifier->begin(), verifier->end(), [](char c) {
                                   // isalnum is undefined for negative values, which a plain char
                                   // can hold for non-ASCII bytes; hence the cast.
                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                                          c == '.' || c == '_' || c == '~';
                               });
    if (!verifier_form ||
        !support::equal_secret(support::pkce_challenge(*verifier), it->second.challenge)) {
        throw HttpError{400, "InvalidGrant", "Code verifier does not match the code challenge"};
    }
    // The code is already spent at this point, so a code whose user no longer exists cannot be
    // tried again either.
    const User* user = ctx.st.user(it->second.user_id);
    if (user == nullptr) {
        throw HttpError{400, "InvalidGrant", "Invalid or expired authorization code"};
    }
    const auto tokens = ctx.impl.issue_tokens_locked(user->id);
    Json user_json = Json::object({{"_id", user->id}, {"email", user->email}});
    if (!user->name.empty()) {
        user_json["name"] = user->name;
    }
    return success(Json::object(
        {{"accessToken", tokens.access_token},
         {"refreshToken", tokens.refresh_token},
         {"user", user_json},
         {"account", Json::object({{"_id", ctx.st.account.id}, {"name", ctx.st.account.name}})}}));
}

Reply auth_refresh(Ctx& ctx) {
    const auto refresh = opt_string(ctx.body, "refreshToken");
    if (!refresh) {
        throw HttpError{400, "BadRequest", "refreshToken is required"};
    }
    // The configured outcome is applied before the token is looked up, so Revoked or Expired
    // answers any refresh token, even an unknown one. It is not reset here and holds for later
    // calls too.
    switch (ctx.st.refresh_outcome) {
    case RefreshOutcome::Revoked:
        throw HttpError{401, "AccessRevoked", "Desktop access was revoked"};
    case RefreshOutcome::Expired:
        throw HttpError{401, "SessionExpired", "Session expired, please sign in again"};
    case RefreshOutcome::Normal:
        break;
    }
    const auto it = ctx.st.refresh_tokens.find(*refresh);
    if (it == ctx.st.refresh_tokens.end()) {
        throw HttpError{401, "InvalidToken", "Invalid refresh token"};
    }
    // at() throws if the session is missing, so a refresh token must not outlive its session.
    // auth_signout keeps to this by erasing a session's tokens along with it.
    auto& session = ctx.st.sessions.at(it->second);
    // Tested before expiry, so a session that is both revoked and expired reports AccessRevoked.
    if (session.revoked || ctx.st.user(session.user_id) == nullptr) {
        throw HttpError{401, "AccessRevoked", "Desktop access was revoked"};
    }
    if (session.refresh_expires_at <= ctx.impl.now()) {
        throw HttpError{401, "SessionExpired", "Session expired, please sign in again"};
    }
    // Adds one access token and leaves the rest as it was: the client keeps its refresh token, the
    // session's refresh expiry is not extended, and earlier access tokens stay in the map.
    const auto access = support::random_token(32);
    ctx.st.access_tokens[access] =
        AccessToken{session.id, ctx.impl.now() + ctx.impl.opts.access_token_ttl};
    return success(Json::object({{"accessToken", access}}));
}

Reply auth_signout(Ctx& ctx) {
    // The id is copied first, so the erases below do not depend on ctx.session still pointing to a
    // live session. All tokens of this session go with it; the user's other sessions are not
    // touched.
    const auto session_id = ctx.session->id;
    std::erase_if(ctx.st.access_tokens,
                  [&](const auto& entry) { return entry.second.session_id == session_id; });
    std::erase_if(ctx.st.refresh_tokens,
                  [&](const auto& entry) { return entry.second == session_id; });
    ctx.st.sessions.erase(session_id);
    return success(Json::object({{"signedOut", true}}));
}

Reply heartbeat(Ctx& ctx) {
    return success(Json::object({{"ok", true}, {"serverTime", format_time(ctx.impl.now())}}));
}

// A file of a change-feed or snapshot answer, noted in the log of what the client was told.
Json reported_file_json(Ctx& ctx, const File& file) {
    ctx.impl.reported_files.push_back(
        ReportedFile{file.id, file.version, format_time(file.updated_at), ctx.impl.now()});
    return file_json(ctx.st, file);
}

Reply snapshot(Ctx& ctx) {
    const auto limit = query_number(ctx.req, "limit", 1, 1000).value_or(1000);
    std::uint64_t after = 0;
    const bool first_page = !ctx.req.has_param("cursor");
    if (!first_page) {
        const auto cursor = ctx.req.get_param_value("cursor");
        // A cursor is "c" and the seq of the last record sent: "c42" skips one character and
        // parses 42. The min keeps the start pointer inside an empty string, and the size test
        // below then refuses both "" and "c".
        const auto [end, ec] =
            std::from_chars(cursor.data() + std::min<std::size_t>(1, cursor.size()),
                            cursor.data() + cursor.size(), after);
        if (cursor.size() < 2 || cursor[0] != 'c' || ec != std::errc{} ||
            end != cursor.data() + cursor.size()) {
            throw HttpError{400, "BadRequest", "Invalid cursor"};
        }
    }
    // The client may ask for less than the configured page but not more: limit 500 with a
    // configured 200 gives 200. The configured size must be at least 1, since the cursor is taken
    // from the last item kept.
    const auto page_size = std::min<std::size_t>(limit, ctx.st.snapshot_page_size);

    // Folders and files in creation order: a parent always comes before what it holds.
    struct Item {
        std::uint64_t seq;
        std::variant<const Folder*, const File*> record;
    };
    std::vector<Item> items;
    for (const auto& [id, rec] : ctx.st.folders) {
        // Strictly greater, so the last record of the previous page is not sent twice. Seq numbers
        // must start above 0, because the first page runs with after = 0. A record created between
        // two pages gets its turn on a later one if its seq is higher.
        if (!rec.folder.deleted && rec.seq > after) {
            items.push_back(Item{rec.seq, &rec.folder});
        }
    }
    for (const auto& [id, rec] : ctx.st.files) {
        if (!rec.file.deleted && rec.seq > after) {
            items.push_back(Item{rec.seq, &rec.file});
        }
    }
    // Folders and files are merged into one sequence, so their seq numbers must be unique across
    // both kinds. If two records shared one at a page's edge, the cursor would skip the second.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.seq < b.seq; });
    // With a page of 2 and seqs 3, 5 and 8, the page keeps 3 and 5 and hands out "c5", and the
    // next one starts at 8. With exactly 2 records left there is no further page and no cursor.
    // Cutting before the loop below also keeps files that are not sent out of reported_files.
    const bool has_more = items.size() > page_size;
    if (has_more) {
        items.resize(page_size);
    }
    Json data = Json::object();
    data["files"] = Json::array();
    data["folders"] = Json::array();
    for (const auto& item : items) {
        if (const auto* folder = std::get_if<const Folder*>(&item.record)) {
            data["folders"].push_back(folder_json(ctx.st, **folder));
        } else {
            data["files"].push_back(reported_file_json(ctx, *std::get<const File*>(item.record)));
        }
    }
    data["serverTime"] = format_time(ctx.impl.now());
    data["hasMore"] = has_more;
    if (has_more) {
        data["cursor"] = fmt::format("c{}", items.back().seq);
    }
    // Contacts and companies come with the first page alone; on later pages both keys are absent,
    // which is not the same as empty lists.
    if (first_page) {
        data = contacts_and_companies(ctx.st, std::move(data));
    }
    return success(std::move(data));
}

Reply changes(Ctx& ctx) {
    if (!ctx.req.has_param("since")) {
        throw HttpError{400, "BadRequest", "since is required"};
    }
    const auto since = utils::parse_timestamp(ctx.req.get_param_value("since"));
    if (!since) {
        throw HttpError{400, "BadRequest", "since must be a date-time"};
    }
    Json data = Json::object();
    data["files"] = Json::array();
    data["folders"] = Json::array();
    // Works once: the flag is cleared by the answer that reports it. It is read after the checks
    // on "since", so a malformed request does not use it up. This answer carries empty file and
    // folder lists and no contacts or companies.
    if (ctx.st.reset_next) {
        ctx.st.reset_next = false;
        data["serverTime"] = format_time(ctx.impl.now());
        data["hasMore"] = false;
        data["resetRequired"] = true;
        return success(std::move(data));
    }
    // Both sides are cut to whole milliseconds and compared inclusively. With since at 10.005 s, a
    // change at 10.0057 s becomes 10.005 and is sent. A change in the same millisecond as "since"
    // may thus be sent again, but is not missed, so clients must accept repeats.
    const auto since_ms = std::chrono::floor<std::chrono::milliseconds>(*since);
    const auto changed = [&](TimePoint t) {
        return std::chrono::floor<std::chrono::milliseconds>(t) >= since_ms;
    };
    // Unlike the snapshot, this does not skip deleted records: it is how a client learns of a
    // deletion. Deleting must therefore also set updated_at, as delete_file_route does. The order
    // is that of the map, not of creation, so a folder may come before its parent.
    for (const auto& [id, rec] : ctx.st.folders) {
        if (changed(rec.folder.updated_at)) {
            data["folders"].push_back(folder_json(ctx.st, rec.folder));
        }
    }
    for (const auto& [id, rec] : ctx.st.files) {
        if (changed(rec.file.updated_at)) {
            data["files"].push_back(reported_file_json(ctx, rec.file));
        }
    }
    data["serverTime"] = format_time(ctx.impl.now());
    data["hasMore"] = false;
    return success(contacts_and_companies(ctx.st, std::move(data)));
}

Reply new_upload_url(Ctx& ctx) {
    // Name and size are checked here but not stored; the client sends them again when it confirms,
    // and take_upload then holds the size against the bytes that arrived.
    req_string(ctx.body, "name");
    const auto mime = req_string(ctx.body, "mimeType");
    req_size(ctx.body, "size");
    ctx.st.check_placement(placement_from(ctx.body, "folderId"));
    const auto key = "uploads/" + support::new_object_id();
    // The nullopt marks a slot for a new file, where version_upload_url stores the file's id. The
    // returned contentType has to come back as the Content-Type of the PUT, or storage_put refuses
    // it.
    ctx.st.uploads[key] =
        PendingUpload{mime, std::nullopt, ctx.impl.now() + ctx.impl.opts.storage_url_ttl};
    return success(Json::object(
        {{"uploadUrl", ctx.impl.storage_url("PUT", key)}, {"s3Key", key}, {"contentType", mime}}));
}

// The uploaded object of a key, checked against the upload slot and the declared size.
std::string take_upload(Ctx& ctx, const std::string& key, const std::optional<std::string>& file_id,
                        std::uint64_t size) {
    const auto it = ctx.st.uploads.find(key);
    // Comparing the optionals keeps the two upload paths apart: a slot made for file A cannot be
    // confirmed for file B, nor as a new file, and a new-file slot cannot become a version. A
    // mismatch looks the same as an unknown key.
    if (it == ctx.st.uploads.end() || it->second.file_id != file_id) {
        throw HttpError{400, "BadRequest", "Unknown s3Key"};
    }
    // Must come before the object lookup: confirming erases the object, so a second confirm would
    // otherwise report that nothing was uploaded.
    if (it->second.confirmed) {
        throw HttpError{400, "BadRequest", "This upload was already confirmed"};
    }
    const auto object = ctx.st.objects.find(key);
    if (object == ctx.st.objects.end()) {
        throw HttpError{400, "BadRequest", "Nothing was uploaded for this s3Key"};
    }
    // Thrown before the slot is marked, so after a wrong size the client can confirm again with
    // the right one, or send the bytes anew.
    if (object->second.bytes.size() != size) {
        throw HttpError{400, "BadRequest", "size does not match the uploaded object"};
    }
    // The slot is kept and marked, not erased, so that a repeated confirm gets its own message and
    // storage_put refuses more data for the key. The bytes have to be moved out before the object
    // is erased.
    it->second.confirmed = true;
    auto bytes = std::move(object->second.bytes);
    ctx.st.objects.erase(object);
    return bytes;
}

Reply confirm_new_upload(Ctx& ctx) {
    const auto key = req_string(ctx.body, "s3Key");
    FileSeed seed;
    seed.name = req_string(ctx.body, "name");
    seed.mime_type = req_string(ctx.body, "mimeType");
    const auto size = req_size(ctx.body, "size");
    seed.placement = placement_from(ctx.body, "folderId");
    // Every other check on the request comes before take_upload, since that uses the upload up. A
    // bad placement found afterwards would leave the client with a spent key and no file.
    ctx.st.check_placement(seed.placement);
    seed.content = take_upload(ctx, key, std::nullopt, size);
    const auto id = ctx.impl.add_file_locked(std::move(seed));
    return success(file_json(ctx.st, ctx.st.files.at(id).file));
}

Reply version_upload_url(Ctx& ctx) {
    const auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const auto key = "uploads/" + support::new_object_id();
    // The slot takes the file's stored type, so the PUT must carry that type even when the confirm
    // call then names a different mimeType for the new version.
    ctx.st.uploads[key] =
        PendingUpload{file.mime_type, file.id, ctx.impl.now() + ctx.impl.opts.storage_url_ttl};
    return success(Json::object({{"uploadUrl", ctx.impl.storage_url("PUT", key)},
                                 {"s3Key", key},
                                 {"contentType", file.mime_type}}));
}

Reply confirm_version_upload(Ctx& ctx) {
    auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const auto key = req_string(ctx.body, "s3Key");
    const auto size = req_size(ctx.body, "size");
    const auto mime = req_string(ctx.body, "mimeType");
    // All body fields have been read by now, so a missing mimeType does not consume the upload.
    // Passing file.id makes take_upload accept just a slot opened for this file.
    file.content = take_upload(ctx, key, file.id, size);
    file.mime_type = mime;
    // The version is part of the download key, so raising it from 1 to 2 makes storage_get answer
    // to "files/<id>/v2" and no longer to v1.
    ++file.version;
    file.updated_at = ctx.impl.now();
    return success(file_json(ctx.st, file));
}

Reply download_url(Ctx& ctx) {
    // The URL is tied to the version current at this moment. Once another version is confirmed,
    // the old URL finds nothing even before it expires, and the client must ask for a new one.
    const auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    return success(Json::object(
        {{"url",
          ctx.impl.storage_url("GET", fmt::format("files/{}/v{}", file.id, file.version))}}));
}

// A move body names the new place: "folderId" (or "parentId") and the owner ids; a key left out
// or null means none. An owner left out is taken over from the target folder.
Placement move_target(const Ctx& ctx, const char* folder_key) {
    // contains() is also true for a null value, so {"folderId": null} is a valid request for a
    // place outside any folder, while an empty body is a 400.
    if (!ctx.body.contains(folder_key) && !ctx.body.contains("contactId") &&
        !ctx.body.contains("companyId")) {
        throw HttpError{400, "BadRequest",
                        fmt::format("Give {}, contactId or companyId", folder_key)};
    }
    auto target = placement_from(ctx.body, folder_key);
    ctx.st.check_placement(target);
    return target;
}

Reply move_file_route(Ctx& ctx) {
    auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    apply_file_move(ctx.st, file.id, move_target(ctx, "folderId"), ctx.impl.now());
    return success(file_json(ctx.st, file));
}

Reply patch_file(Ctx& ctx) {
    auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const auto name = opt_string(ctx.body, "name");
    const auto visibility = opt_string(ctx.body, "visibility");
    // Every check runs before the first assignment, so a refused request changes neither field,
    // even if the other one was fine.
    if (!name && !visibility) {
        throw HttpError{400, "BadRequest", "Give name or visibility"};
    }
    if (name && name->empty()) {
        throw HttpError{400, "BadRequest", "name must not be empty"};
    }
    if (visibility && *visibility != "internal" && *visibility != "client_visible") {
        throw HttpError{400, "BadRequest", "visibility must be internal or client_visible"};
    }
    if (name) {
        file.name = *name;
    }
    if (visibility) {
        file.visibility = *visibility;
    }
    file.updated_at = ctx.impl.now();
    return success(file_json(ctx.st, file));
}

Reply delete_file_route(Ctx& ctx) {
    auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    // The record stays and is flagged, so that the change feed can still report it. The lock entry
    // is dropped with it, which takes the file out of list_locks.
    file.deleted = true;
    file.updated_at = ctx.impl.now();
    ctx.st.locks.erase(file.id);
    return success(Json::object({{"_id", file.id}, {"deleted", true}}));
}

Reply lock_status(Ctx& ctx) {
    const auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const Lock* lock = current_lock(ctx, file.id);
    if (lock == nullptr) {
        return success(Json::object({{"isLocked", false}, {"fileId", file.id}}));
    }
    Json data = Json::object({{"isLocked", true}});
    data.update(lock_json(*lock));
    return success(std::move(data));
}

Reply lock_acquire(Ctx& ctx) {
    const auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const auto now = ctx.impl.now();
    // The lock belongs to a session, not a user: the same person signed in twice gets a 409 from
    // the second session. A repeat from the holding session extends the expiry and keeps the
    // client id already handed out.
    if (const Lock* lock = current_lock(ctx, file.id)) {
        if (lock->session_id != ctx.session->id) {
            throw HttpError{409, "FileLocked",
                            fmt::format("File is locked by {}", lock->user_name)};
        }
        // current_lock gives a const view, so the entry is fetched again to change it.
        auto& held = ctx.st.locks.at(file.id);
        held.expires_at = now + ctx.impl.opts.lock_ttl;
        return success(lock_json(held));
    }
    Lock lock{file.id,
              ctx.user->id,
              ctx.user->name.empty() ? ctx.user->email : ctx.user->name,
              "client_" + support::random_hex(8),
              ctx.session->id,
              now,
              now + ctx.impl.opts.lock_ttl};
    // Plain assignment, because an expired entry for this file may still be there and has to be
    // replaced. The new random client id is what lock_renew will ask for.
    ctx.st.locks[file.id] = lock;
    return success(lock_json(lock));
}

Reply lock_renew(Ctx& ctx) {
    const auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const auto client_id = opt_string(ctx.body, "clientId");
    if (!client_id) {
        throw HttpError{400, "BadRequest", "clientId is required"};
    }
    const Lock* lock = current_lock(ctx, file.id);
    // An expired lock cannot be renewed, as current_lock hides it; the client has to acquire it
    // again and gets a new client id.
    if (lock == nullptr) {
        throw HttpError{404, "LockNotFound", "No active lock on this file"};
    }
    // Renewing needs both the session and the client id to match, whereas acquiring and releasing
    // look at the session alone.
    if (lock->client_id != *client_id || lock->session_id != ctx.session->id) {
        throw HttpError{409, "FileLocked", "The lock is held by another client"};
    }
    auto& held = ctx.st.locks.at(file.id);
    held.expires_at = ctx.impl.now() + ctx.impl.opts.lock_ttl;
    return success(Json::object({{"renewed", true}, {"expiresAt", format_time(held.expires_at)}}));
}

Reply lock_release(Ctx& ctx) {
    const auto& file = live_file_or_404(ctx.st, ctx.captures[0]).file;
    const Lock* lock = current_lock(ctx, file.id);
    // Nothing to release is not an error, so a client may repeat the call. The erase clears an
    // expired entry that current_lock passed over, whichever session it belonged to.
    if (lock == nullptr) {
        ctx.st.locks.erase(file.id);
        return success(Json::object({{"released", false}}));
    }
    if (lock->session_id != ctx.session->id) {
        throw HttpError{409, "FileLocked", fmt::format("File is locked by {}", lock->user_name)};
    }
    ctx.st.locks.erase(file.id);
    return success(Json::object({{"released", true}}));
}

Reply list_locks(Ctx& ctx) {
    // Pointers into the map hold here because nothing is added or removed while the list is built.
    // Expired locks are skipped but left in place, and the rest are sorted oldest first.
    std::vector<const Lock*> live;
    for (const auto& [id, lock] : ctx.st.locks) {
        if (lock.expires_at > ctx.impl.now()) {
            live.push_back(&lock);
        }
    }
    std::sort(live.begin(), live.end(),
              [](const Lock* a, const Lock* b) { return a->locked_at < b->locked_at; });
    Json data = Json::array();
    for (const Lock* lock : live) {
        data.push_back(lock_json(*lock));
    }
    return success(std::move(data));
}

Reply create_folder(Ctx& ctx) {
    FolderSeed seed;
    seed.name = req_string(ctx.body, "name");
    seed.placement = placement_from(ctx.body, "parentId");
    seed.visibility = opt_string(ctx.body, "visibility");
    // Checked before the folder is added, so a refused placement leaves no folder behind.
    ctx.st.check_placement(seed.placement);
    const auto id = ctx.impl.add_folder_locked(std::move(seed));
    return success(folder_json(ctx.st, ctx.st.folders.at(id).folder));
}

Reply rename_folder_route(Ctx& ctx) {
    auto& folder = live_folder_or_404(ctx.st, ctx.captures[0]).folder;
    // req_string throws before anything is assigned, so an empty name leaves both the folder's
    // name and its updated_at as they were.
    folder.name = req_string(ctx.body, "name");
    folder.updated_at = ctx.impl.now();
    return success(folder_json(ctx.st, folder));
}

Reply delete_folder_route(Ctx& ctx) {
    const auto id = live_folder_or_404(ctx.st, ctx.captures[0]).folder.id;
    delete_tree(ctx.st, id, ctx.impl.now());
    return success(Json::object({{"_id", id}, {"deleted", true}}));
}

Reply move_folder_route(Ctx& ctx) {
    const auto id = live_folder_or_404(ctx.st, ctx.captures[0]).folder.id;
    auto target = move_target(ctx, "parentId");
    // If folder A holds B, moving A into B would cut both off from the top and close the chain of
    // parents into a loop. A target without a folder cannot do that and passes. The test has to
    // run before apply_folder_move, which also takes the target over.
    if (target.folder_id && (*target.folder_id == id || ctx.st.is_inside(*target.folder_id, id))) {
        throw HttpError{400, "BadRequest", "A folder cannot move into itself"};
    }
    apply_folder_move(ctx.st, id, std::move(target), ctx.impl.now());
    return success(folder_json(ctx.st, ctx.st.folders.at(id).folder));
}

Reply list_contacts(Ctx& ctx) {
    const auto page = query_number(ctx.req, "page", 1, 1'000'000).value_or(1);
    const auto limit = query_number(ctx.req, "limit", 1, 1000).value_or(100);
    // Counts contacts of all types, without the filter that contacts_and_companies applies.
    const auto total = ctx.st.contacts.size();
    Json contacts = Json::array();
    // With 250 contacts, page 3 and limit 100, this sends indexes 200 to 249, and pages is (250 +
    // 99) / 100 = 3. A page past the end gives an empty list, not an error. The bounds above keep
    // page * limit at 1,000,000,000 or less.
    for (std::size_t i = (page - 1) * limit; i < total && i < page * limit; ++i) {
        contacts.push_back(list_contact_json(ctx.st.contacts[i]));
    }
    return success(Json::object({{"contacts", std::move(contacts)},
                                 {"total", total},
                                 {"page", page},
                                 {"pages", (total + limit - 1) / limit}}));
}

Reply storage_put(Ctx& ctx) {
    const auto& key = ctx.captures[0];
    if (auto refused = check_storage_url(ctx, "PUT", key)) {
        return *refused;
    }
    const auto upload = ctx.st.uploads.find(key);
    // A confirmed key takes no more data: its bytes already belong to a file, and a late PUT would
    // leave an object that nothing can claim.
    if (upload == ctx.st.uploads.end() || upload->second.confirmed) {
        return storage_error(403, "AccessDenied", "Access Denied");
    }
    if (ctx.req.get_header_value("x-amz-server-side-encryption") != "aws:kms") {
        return storage_error(400, "InvalidArgument",
                             "Server side encryption must be requested with aws:kms");
    }
    // The whole header is compared, so "text/plain; charset=utf-8" does not match a slot signed
    // for "text/plain". The has_header test tells a missing header from an empty one.
    if (!ctx.req.has_header("Content-Type") ||
        ctx.req.get_header_value("Content-Type") != upload->second.content_type) {
        return storage_error(403, "SignatureDoesNotMatch",
                             "The Content-Type does not match the signed upload");
    }
    // A second PUT before the confirm replaces the first, so a client can retry an interrupted
    // upload with the same URL.
    ctx.st.objects[key] = StorageObject{ctx.req.body, upload->second.content_type};
    Reply reply{200, "", "text/plain", {}};
    // pkce_challenge serves here merely as a digest of the body, so equal bytes give equal ETags.
    // HTTP wants the value in double quotes.
    reply.headers.emplace_back("ETag", "\"" + support::pkce_challenge(ctx.req.body) + "\"");
    return reply;
}

Reply storage_get(Ctx& ctx) {
    const auto& key = ctx.captures[0];
    if (auto refused = check_storage_url(ctx, "GET", key)) {
        return *refused;
    }
    // Confirmed content lives in the file record, not among the objects, so the key is rebuilt for
    // each live file and compared. A deleted file or an older version does not match and ends in
    // NoSuchKey unless an object has that very key.
    for (const auto& [id, rec] : ctx.st.files) {
        if (!rec.file.deleted && key == fmt::format("files/{}/v{}", id, rec.file.version)) {
            return Reply{200, rec.file.content, rec.file.mime_type, {}};
        }
    }
    // This finds uploads that are stored but not yet confirmed; take_upload erases the object, so
    // the upload key stops working after the confirm.
    if (const auto it = ctx.st.objects.find(key); it != ctx.st.objects.end()) {
        return Reply{200, it->second.bytes, it->second.content_type, {}};
    }
    return storage_error(404, "NoSuchKey", "The specified key does not exist.");
}

// The path becomes part of a regular expression, so special characters in it act as such. Routes
// need a session unless the caller passes auth as false, as the two calls that hand out tokens do.
Route api(std::string method, const std::string& path, BodyRule body, Handler handler,
          bool auth = true) {
    return Route{std::move(method), std::regex("/v2/desktop" + path), true, auth, body,
                 std::move(handler)};
}

} // namespace

std::vector<Route> make_api_routes() {
    // Matches a single path segment, since it stops at a slash, and is the group that handlers
    // read as captures[0].
    const std::string id = "([^/]+)";
    std::vector<Route> routes{
        api("POST", "/auth/token", BodyRule::Required, auth_token, false),
        api("POST", "/auth/refresh", BodyRule::Required, auth_refresh, false),
        api("POST", "/auth/signout", BodyRule::Optional, auth_signout),
        api("POST", "/sync/heartbeat", BodyRule::Optional, heartbeat),
        api("GET", "/sync/snapshot", BodyRule::None, snapshot),
        api("GET", "/sync/changes", BodyRule::None, changes),
        api("POST", "/files/upload-url", BodyRule::Required, new_upload_url),
        api("POST", "/files/confirm-upload", BodyRule::Required, confirm_new_upload),
        api("POST", "/files/" + id + "/upload-url", BodyRule::Optional, version_upload_url),
        api("POST", "/files/" + id + "/confirm-upload", BodyRule::Required, confirm_version_upload),
        api("GET", "/files/" + id + "/download", BodyRule::None, download_url),
        api("POST", "/files/" + id + "/move", BodyRule::Required, move_file_route),
        api("GET", "/files/" + id + "/lock", BodyRule::None, lock_status),
        api("POST", "/files/" + id + "/lock", BodyRule::Optional, lock_acquire),
        api("PATCH", "/files/" + id + "/lock", BodyRule::Required, lock_renew),
        api("DELETE", "/files/" + id + "/lock", BodyRule::None, lock_release),
        api("PATCH", "/files/" + id, BodyRule::Required, patch_file),
        api("DELETE", "/files/" + id, BodyRule::None, delete_file_route),
        api("GET", "/locks", BodyRule::None, list_locks),
        api("POST", "/folders", BodyRule::Required, create_folder),
        api("PATCH", "/folders/" + id, BodyRule::Required, rename_folder_route),
        api("DELETE", "/folders/" + id, BodyRule::None, delete_folder_route),
        api("POST", "/folders/" + id + "/move", BodyRule::Required, move_folder_route),
        api("GET", "/contacts", BodyRule::None, list_contacts),
    };
    // Storage keys contain slashes, as in "uploads/<id>" or "files/<id>/v2", so this group must
    // match across them. Auth is off because the signed query, checked by check_storage_url, takes
    // the place of a session.
    routes.push_back(
        Route{"PUT", std::regex("/storage/(.+)"), false, false, BodyRule::None, storage_put});
    routes.push_back(
        Route{"GET", std::regex("/storage/(.+)"), false, false, BodyRule::None, storage_get});
    return routes;
}

} // namespace vantel::standin
