// The stand-in's records, their JSON forms and the test API that seeds, changes and inspects them.
#include "standin/server_impl.hpp"
#include "standin/support.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>

namespace vantel::standin {

namespace {

// An absent value becomes an explicit null, so the key stays in the object and clients can tell
// "none" from a missing field.
Json opt_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Runs a test-API step under the state lock; HttpErrors (unknown ids) become invalid_argument,
// since they are mistakes in the test.
template <typename F> auto locked(StandinServer::Impl& im, F&& f) {
    // Held while f runs and while its result is built, so f can call the `_locked` helpers and
    // several steps on the state count as one.
    std::lock_guard lock(im.mu);
    try {
        return f(im.st);
    } catch (const HttpError& e) {
        // Only the message text survives; the status and the error code are dropped.
        throw std::invalid_argument(e.message);
    }
}

// Hands an owner down to every live file and folder below folder_id, level by level. The folder
// itself is left to the caller. Both owner fields are overwritten, so an owner with neither set
// clears them below as well. Deleted items keep their old owner and time. The recursion ends only
// because folders form no loops, which move_folder guards.
void set_owner_below(State& st, const std::string& folder_id, const Placement& owner,
                     TimePoint now) {
    for (auto& [id, rec] : st.files) {
        if (!rec.file.deleted && rec.file.folder_id == folder_id) {
            rec.file.contact_id = owner.contact_id;
            rec.file.company_id = owner.company_id;
            rec.file.updated_at = now;
        }
    }
    for (auto& [id, rec] : st.folders) {
        if (!rec.folder.deleted && rec.folder.parent_id == folder_id) {
            rec.folder.contact_id = owner.contact_id;
            rec.folder.company_id = owner.company_id;
            rec.folder.updated_at = now;
            set_owner_below(st, id, owner, now);
        }
    }
}

// An owner left out of a placement is taken over from its folder.
Placement with_inherited_owner(const State& st, Placement p) {
    // Applies only when neither owner field is given: a placement in a folder of contact c1 with
    // no owner comes back with contact c1, while one that names an owner, or has no folder, comes
    // back unchanged. The folder must exist, since `at` throws otherwise, so check_placement has
    // to run first.
    if (p.folder_id && !p.contact_id && !p.company_id) {
        const auto& parent = st.folders.at(*p.folder_id).folder;
        p.contact_id = parent.contact_id;
        p.company_id = parent.company_id;
    }
    return p;
}

} // namespace

// ---- State

const User* State::user(const std::string& id) const {
    // The pointer goes into the vector, so it holds only until users are added and only while the
    // lock is held. An unknown id gives nullptr.
    const auto it =
        std::find_if(users.begin(), users.end(), [&](const User& u) { return u.id == id; });
    return it == users.end() ? nullptr : &*it;
}

const Contact* State::contact(const std::string& id) const {
    const auto it = std::find_if(contacts.begin(), contacts.end(),
                                 [&](const Contact& c) { return c.id == id; });
    return it == contacts.end() ? nullptr : &*it;
}

const Company* State::company(const std::string& id) const {
    const auto it = std::find_if(companies.begin(), companies.end(),
                                 [&](const Company& c) { return c.id == id; });
    return it == companies.end() ? nullptr : &*it;
}

// Deleted folders stay in the map with a flag, so a plain find is not enough: an unknown id and a
// deleted folder both give nullptr here.
FolderRec* State::live_folder(const std::string& id) {
    const auto it = folders.find(id);
    return it == folders.end() || it->second.folder.deleted ? nullptr : &it->second;
}

FileRec* State::live_file(const std::string& id) {
    const auto it = files.find(id);
    return it == files.end() || it->second.file.deleted ? nullptr : &it->second;
}

// Throws on the first rule a placement breaks and changes nothing, so callers run it before they
// touch a record. The order decides which error a placement with several mistakes gets: a missing
// folder comes first, then two owners at once, then an unknown owner, then a clash with the
// folder.
void State::check_placement(const Placement& p) const {
    if (p.folder_id) {
        const auto it = folders.find(*p.folder_id);
        if (it == folders.end() || it->second.folder.deleted) {
            throw HttpError{404, "NotFound", "Folder not found"};
        }
    }
    // Comes before the lookups, so two owners give a 400 even when neither id is known.
    if (p.contact_id && p.company_id) {
        throw HttpError{400, "BadRequest", "An item is owned by a contact or by a company"};
    }
    if (p.contact_id && contact(*p.contact_id) == nullptr) {
        throw HttpError{404, "NotFound", "Contact not found"};
    }
    if (p.company_id && company(*p.company_id) == nullptr) {
        throw HttpError{404, "NotFound", "Company not found"};
    }
    // An explicit owner must match the folder's in both fields. In a folder of contact c1, company
    // k1 is refused, and so is contact c1 in a folder without an owner. A placement that names no
    // owner skips this, as it takes over the folder's owner later.
    if (p.folder_id && (p.contact_id || p.company_id)) {
        const auto& parent = folders.at(*p.folder_id).folder;
        if (parent.contact_id != p.contact_id || parent.company_id != p.company_id) {
            throw HttpError{400, "BadRequest", "The owner differs from the folder's owner"};
        }
    }
}

// Climbs from folder_id through the parents until it meets ancestor_id. With A holding B and B
// holding C, is_inside(C, A) goes from C to B, then to A, and answers true. A folder is not inside
// itself, and an unknown id gives false.
bool State::is_inside(const std::string& folder_id, const std::string& ancestor_id) const {
    std::optional<std::string> current = folder_id;
    // The count bounds the climb: a chain without loops cannot be longer than the number of
    // folders, so even parents that form a loop would end in false rather than run on.
    for (std::size_t depth = 0; current && depth <= folders.size(); ++depth) {
        const auto it = folders.find(*current);
        if (it == folders.end()) {
            return false;
        }
        current = it->second.folder.parent_id;
        if (current == ancestor_id) {
            return true;
        }
    }
    return false;
}

// Expects a live file and a placement that passed check_placement; it checks neither. The
// placement replaces the old one as a whole: without a folder the file goes to the top level, and
// without a folder or an owner it ends up with no owner. The version stays, as the content is the
// same.
void apply_file_move(State& st, const std::string& file_id, Placement target, TimePoint now) {
    target = with_inherited_owner(st, std::move(target));
    auto& file = st.files.at(file_id).file;
    file.folder_id = target.folder_id;
    file.contact_id = target.contact_id;
    file.company_id = target.company_id;
    file.updated_at = now;
}

// Moves one folder and, if needed, passes its new owner on to what lies below. Loops are not
// looked for here, so the caller must have ruled out a target inside the folder.
void apply_folder_move(State& st, const std::string& folder_id, Placement target, TimePoint now) {
    target = with_inherited_owner(st, std::move(target));
    auto& folder = st.folders.at(folder_id).folder;
    // Must be worked out before the fields are overwritten below; afterwards both sides would be
    // equal and the contents would keep the old owner.
    const bool owner_changed =
        folder.contact_id != target.contact_id || folder.company_id != target.company_id;
    folder.parent_id = target.folder_id;
    folder.contact_id = target.contact_id;
    folder.company_id = target.company_id;
    folder.updated_at = now;
    // A move under the same owner leaves the contents alone, so their updated_at does not change:
    // they still name the same parents.
    if (owner_changed) {
        set_owner_below(st, folder_id, target, now);
    }
}

// Marks the folder and all live items below it as deleted, with one common time. Records stay in
// the maps, so they can still be listed as deleted. Items deleted earlier keep their own time.
void delete_tree(State& st, const std::string& folder_id, TimePoint now) {
    for (auto& [id, rec] : st.files) {
        if (!rec.file.deleted && rec.file.folder_id == folder_id) {
            rec.file.deleted = true;
            rec.file.updated_at = now;
            // A deleted file holds no lock. This erases from the lock map and not from the map
            // being walked, so the loop stays valid.
            st.locks.erase(id);
        }
    }
    for (auto& [id, rec] : st.folders) {
        if (!rec.folder.deleted && rec.folder.parent_id == folder_id) {
            // The nested call only sets flags and times in the folder map; it adds and removes no
            // entries, so this loop can go on.
            delete_tree(st, id, now);
        }
    }
    auto& folder = st.folders.at(folder_id).folder;
    folder.deleted = true;
    folder.updated_at = now;
}

// ---- JSON forms

Json file_json(const State& st, const File& f) {
    // Works for deleted files too, which carry isDeleted true. The account comes from the state,
    // because a file record does not store one.
    Json j = Json::object();
    j["_id"] = f.id;
    j["name"] = f.name;
    j["folderId"] = opt_json(f.folder_id);
    j["account"] = st.account.id;
    j["contact"] = opt_json(f.contact_id);
    j["company"] = opt_json(f.company_id);
    // Counted from the content in bytes, not characters, so a two-byte UTF-8 letter counts as 2.
    // There is no stored size to keep in step.
    j["size"] = static_cast<std::int64_t>(f.content.size());
    j["mimeType"] = f.mime_type;
    j["visibility"] = f.visibility;
    j["updatedAt"] = format_time(f.updated_at);
    j["isDeleted"] = f.deleted;
    j["version"] = f.version;
    return j;
}

Json folder_json(const State& st, const Folder& f) {
    Json j = Json::object();
    j["_id"] = f.id;
    j["name"] = f.name;
    j["parentId"] = opt_json(f.parent_id);
    j["account"] = st.account.id;
    j["contact"] = opt_json(f.contact_id);
    j["company"] = opt_json(f.company_id);
    // Left out when unset, unlike the parent and owner fields, which are sent as null.
    if (f.visibility) {
        j["visibility"] = *f.visibility;
    }
    j["updatedAt"] = format_time(f.updated_at);
    j["isDeleted"] = f.deleted;
    return j;
}

// The change feed requires both names; a contact without one sends the empty text.
Json feed_contact_json(const Contact& c) {
    // A contact made by add_business therefore has "" for both names and carries its name in
    // businessName.
    return Json::object({{"_id", c.id},
                         {"firstName", c.first_name.value_or("")},
                         {"lastName", c.last_name.value_or("")},
                         {"businessName", opt_json(c.business_name)},
                         {"type", opt_json(c.type)}});
}

// Unlike the feed form, a missing first or last name is sent as null here.
Json list_contact_json(const Contact& c) {
    return Json::object({{"_id", c.id},
                         {"firstName", opt_json(c.first_name)},
                         {"lastName", opt_json(c.last_name)},
                         {"businessName", opt_json(c.business_name)},
                         {"type", opt_json(c.type)}});
}

// Writes the lock as stored and does not look at its expiry; whether it still counts is for the
// caller to decide.
Json lock_json(const Lock& lock) {
    return Json::object({{"fileId", lock.file_id},
                         {"lockedBy", lock.user_id},
                         {"lockedByName", lock.user_name},
                         {"lockedAt", format_time(lock.locked_at)},
                         {"expiresAt", format_time(lock.expires_at)},
                         {"clientId", lock.client_id}});
}

// ---- Impl helpers (caller holds mu)

Tokens StandinServer::Impl::issue_tokens_locked(const std::string& user_id) {
    // Checked before anything is stored, so a failed call leaves no half-made session.
    if (st.user(user_id) == nullptr) {
        throw HttpError{404, "NotFound", "User not found"};
    }
    // Each call opens a new session, so one user can have several side by side.
    Session session{support::new_object_id(), user_id, support::random_token(32),
                    now() + opts.refresh_token_ttl, false};
    // Copies the refresh token and the id out of the session, which is moved away below.
    Tokens tokens{support::random_token(32), session.refresh_token, session.id};
    st.access_tokens[tokens.access_token] = AccessToken{session.id, now() + opts.access_token_ttl};
    // Maps the token to the session id alone; its expiry lives in the session, while an access
    // token carries its own.
    st.refresh_tokens[session.refresh_token] = session.id;
    // The key is read before the assignment moves the session, so session.id is still intact here.
    st.sessions[session.id] = std::move(session);
    return tokens;
}

// Adds a folder and returns its new id. Errors are thrown as HttpError, which `locked` translates
// for the test API. Names are not compared, so two folders with the same name in one place are
// both accepted.
std::string StandinServer::Impl::add_folder_locked(FolderSeed seed) {
    if (seed.name.empty()) {
        throw HttpError{400, "BadRequest", "name is required"};
    }
    // Goes first because the owner lookup below needs a folder that exists.
    st.check_placement(seed.placement);
    const auto p = with_inherited_owner(st, std::move(seed.placement));
    Folder folder{support::new_object_id(),
                  std::move(seed.name),
                  p.folder_id,
                  p.contact_id,
                  p.company_id,
                  std::move(seed.visibility),
                  now(),
                  false};
    // Copied first: the right-hand side of the next assignment is evaluated before the key, and by
    // then the folder has been moved from.
    const auto id = folder.id;
    // Files and folders draw from the same counter, which records the order in which they were
    // added.
    st.folders[id] = FolderRec{std::move(folder), st.next_seq++};
    return id;
}

// Follows the same steps as add_folder_locked. The version and the deleted flag are not set here,
// so they keep the values a new File has.
std::string StandinServer::Impl::add_file_locked(FileSeed seed) {
    if (seed.name.empty()) {
        throw HttpError{400, "BadRequest", "name is required"};
    }
    st.check_placement(seed.placement);
    const auto p = with_inherited_owner(st, std::move(seed.placement));
    File file;
    file.id = support::new_object_id();
    file.name = std::move(seed.name);
    file.folder_id = p.folder_id;
    file.contact_id = p.contact_id;
    file.company_id = p.company_id;
    file.mime_type = std::move(seed.mime_type);
    file.visibility = std::move(seed.visibility);
    file.content = std::move(seed.content);
    file.updated_at = now();
    // Needed for the same reason as in add_folder_locked: the file is moved before the key is
    // evaluated.
    const auto id = file.id;
    st.files[id] = FileRec{std::move(file), st.next_seq++};
    return id;
}

// ---- seeding

Account StandinServer::account() const {
    std::lock_guard lock(impl_->mu);
    return impl_->st.account;
}

std::string StandinServer::add_user(std::string email, std::string name) {
    // Emails are not compared: adding the same one twice gives two users with different ids.
    return locked(*impl_, [&](State& st) {
        st.users.push_back(User{support::new_object_id(), std::move(email), std::move(name)});
        return st.users.back().id;
    });
}

std::string StandinServer::add_contact(Contact contact) {
    return locked(*impl_, [&](State& st) {
        // A caller may bring its own id, which add_business uses to pair a contact with a company;
        // an empty one is replaced by a new id.
        if (contact.id.empty()) {
            contact.id = support::new_object_id();
        }
        // Ids must be unique, since lookups and update_contact stop at the first match. The error
        // reaches the test as invalid_argument.
        if (st.contact(contact.id) != nullptr) {
            throw HttpError{400, "BadRequest", "A contact with that id exists"};
        }
        st.contacts.push_back(std::move(contact));
        // Read from the stored contact, because the argument has been moved from.
        return st.contacts.back().id;
    });
}

std::string StandinServer::add_person(std::string first_name, std::string last_name) {
    // The empty id makes add_contact choose one.
    return add_contact(
        Contact{{}, std::move(first_name), std::move(last_name), std::nullopt, "individual"});
}

std::string StandinServer::add_company(std::string name) {
    return locked(*impl_, [&](State& st) {
        st.companies.push_back(Company{support::new_object_id(), std::move(name)});
        return st.companies.back().id;
    });
}

std::string StandinServer::add_business(std::string name) {
    // The company and its contact share this id. The name is copied here and moved in the next
    // call; moving it first would leave nothing reliable for the second record.
    const auto id = add_company(name);
    add_contact(Contact{id, std::nullopt, std::nullopt, std::move(name), "business"});
    return id;
}

std::string StandinServer::add_folder(FolderSeed seed) {
    // The state argument is unused because the helper reaches it through Impl; `locked` is here
    // for the lock and for turning its HttpErrors into invalid_argument.
    return locked(*impl_, [&](State&) { return impl_->add_folder_locked(std::move(seed)); });
}

std::string StandinServer::add_file(FileSeed seed) {
    return locked(*impl_, [&](State&) { return impl_->add_file_locked(std::move(seed)); });
}

// ---- changes by someone else

namespace {

// Applies f to a live file under the lock and then stamps the time, so the callers need not do
// either. An unknown or deleted file gives false and f does not run.
template <typename F> bool change_file(StandinServer::Impl& im, const std::string& id, F&& f) {
    std::lock_guard lock(im.mu);
    auto* rec = im.st.live_file(id);
    if (rec == nullptr) {
        return false;
    }
    f(rec->file);
    // The record is still there even when f marked the file as deleted, so a deletion gets its
    // time here too.
    rec->file.updated_at = im.now();
    return true;
}

// Does the same for one folder and leaves its contents alone. Moves and deletions reach further
// down, so they use apply_folder_move and delete_tree instead.
template <typename F> bool change_folder(StandinServer::Impl& im, const std::string& id, F&& f) {
    std::lock_guard lock(im.mu);
    auto* rec = im.st.live_folder(id);
    if (rec == nullptr) {
        return false;
    }
    f(rec->folder);
    rec->folder.updated_at = im.now();
    return true;
}

} // namespace

bool StandinServer::rename_file(const std::string& id, std::string name) {
    return change_file(*impl_, id, [&](File& f) { f.name = std::move(name); });
}

bool StandinServer::update_file_content(const std::string& id, std::string content,
                                        std::optional<std::string> mime_type) {
    return change_file(*impl_, id, [&](File& f) {
        f.content = std::move(content);
        // Without a new type the file keeps the one it had.
        if (mime_type) {
            f.mime_type = std::move(*mime_type);
        }
        // Counts changes of content: an update takes version 3 to 4, while a rename, a move or a
        // change of visibility leaves it at 3.
        ++f.version;
    });
}

bool StandinServer::set_file_visibility(const std::string& id, std::string visibility) {
    return change_file(*impl_, id, [&](File& f) { f.visibility = std::move(visibility); });
}

// Has two ways to fail: an unknown or deleted file gives false, while a placement that breaks a
// rule throws invalid_argument and leaves the file where it was.
bool StandinServer::move_file(const std::string& id, Placement placement) {
    return locked(*impl_, [&](State& st) {
        if (st.live_file(id) == nullptr) {
            return false;
        }
        st.check_placement(placement);
        apply_file_move(st, id, std::move(placement), impl_->now());
        return true;
    });
}

bool StandinServer::delete_file(const std::string& id) {
    // Keeps the record and its content and drops the lock. The lambda runs while change_file holds
    // the mutex, so it may reach into the lock map.
    return change_file(*impl_, id, [&](File& f) {
        f.deleted = true;
        impl_->st.locks.erase(f.id);
    });
}

bool StandinServer::rename_folder(const std::string& id, std::string name) {
    return change_folder(*impl_, id, [&](Folder& f) { f.name = std::move(name); });
}

bool StandinServer::move_folder(const std::string& id, Placement placement) {
    return locked(*impl_, [&](State& st) {
        if (st.live_folder(id) == nullptr) {
            return false;
        }
        st.check_placement(placement);
        // is_inside does not count the folder itself, so that case is compared separately. With A
        // holding B, moving A into B is refused; the loop it would make would keep delete_tree and
        // set_owner_below from ending.
        if (placement.folder_id &&
            (*placement.folder_id == id || st.is_inside(*placement.folder_id, id))) {
            throw HttpError{400, "BadRequest", "A folder cannot move into itself"};
        }
        apply_folder_move(st, id, std::move(placement), impl_->now());
        return true;
    });
}

// Takes the lock directly, as nothing below throws an HttpError. Everything in the folder goes
// with it, and locks on its files are released.
bool StandinServer::delete_folder(const std::string& id) {
    std::lock_guard lock(impl_->mu);
    if (impl_->st.live_folder(id) == nullptr) {
        return false;
    }
    delete_tree(impl_->st, id, impl_->now());
    return true;
}

// Replaces the whole record, so a field left unset in the argument is cleared, not kept. An
// unknown id gives false and adds nothing.
bool StandinServer::update_contact(Contact contact) {
    std::lock_guard lock(impl_->mu);
    for (auto& c : impl_->st.contacts) {
        if (c.id == contact.id) {
            c = std::move(contact);
            return true;
        }
    }
    return false;
}

// Touches the company record alone; the contact that add_business made under the same id is
// changed through update_contact.
bool StandinServer::rename_company(const std::string& id, std::string name) {
    std::lock_guard lock(impl_->mu);
    for (auto& c : impl_->st.companies) {
        if (c.id == id) {
            c.name = std::move(name);
            return true;
        }
    }
    return false;
}

// Puts a lock on a live file in the name of any known user, and replaces a lock already there
// without asking who holds it. An unknown user or a missing file gives nullopt.
std::optional<Lock> StandinServer::lock_file_as(const std::string& file_id,
                                                const std::string& user_id) {
    std::lock_guard lock(impl_->mu);
    auto& st = impl_->st;
    const User* user = st.user(user_id);
    if (st.live_file(file_id) == nullptr || user == nullptr) {
        return std::nullopt;
    }
    // Read once, so the lock lasts exactly lock_ttl from its start.
    const auto now = impl_->now();
    // A user without a name is shown by email. The random ids differ on each call, so two locks of
    // the same user do not look alike.
    Lock l{file_id,
           user->id,
           user->name.empty() ? user->email : user->name,
           "client_" + support::random_hex(8),
           "other-client-" + support::new_object_id(),
           now,
           now + impl_->opts.lock_ttl};
    st.locks[file_id] = l;
    return l;
}

// True means that an entry was removed, even if that lock had already expired.
bool StandinServer::release_lock(const std::string& file_id) {
    std::lock_guard lock(impl_->mu);
    return impl_->st.locks.erase(file_id) > 0;
}

bool StandinServer::expire_lock(const std::string& file_id) {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->st.locks.find(file_id);
    if (it == impl_->st.locks.end()) {
        return false;
    }
    // One second back, so it counts as expired at once whatever lock_ttl is. The entry stays, and
    // release_lock still finds it.
    it->second.expires_at = impl_->now() - std::chrono::seconds(1);
    return true;
}

// ---- inspection

std::vector<User> StandinServer::users() const {
    std::lock_guard lock(impl_->mu);
    return impl_->st.users;
}

std::vector<Contact> StandinServer::contacts() const {
    std::lock_guard lock(impl_->mu);
    return impl_->st.contacts;
}

std::vector<Company> StandinServer::companies() const {
    std::lock_guard lock(impl_->mu);
    return impl_->st.companies;
}

std::vector<Folder> StandinServer::folders(bool include_deleted) const {
    std::lock_guard lock(impl_->mu);
    // Sorts pointers and copies each folder once at the end. They point into the map, so they are
    // good only while the lock is held.
    std::vector<const FolderRec*> recs;
    for (const auto& [id, rec] : impl_->st.folders) {
        if (include_deleted || !rec.folder.deleted) {
            recs.push_back(&rec);
        }
    }
    // The map is keyed by id, so sorting by seq is what brings back the order of creation.
    std::sort(recs.begin(), recs.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
    std::vector<Folder> out;
    for (const auto* rec : recs) {
        out.push_back(rec->folder);
    }
    return out;
}

std::vector<File> StandinServer::files(bool include_deleted) const {
    std::lock_guard lock(impl_->mu);
    // Pointers matter more here than for folders, as each File carries its whole content.
    std::vector<const FileRec*> recs;
    for (const auto& [id, rec] : impl_->st.files) {
        if (include_deleted || !rec.file.deleted) {
            recs.push_back(&rec);
        }
    }
    std::sort(recs.begin(), recs.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
    std::vector<File> out;
    for (const auto* rec : recs) {
        out.push_back(rec->file);
    }
    return out;
}

// Returns a copy, and finds deleted folders as well, so a test can check the flag after a
// deletion.
std::optional<Folder> StandinServer::folder(const std::string& id) const {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->st.folders.find(id);
    return it == impl_->st.folders.end() ? std::nullopt : std::optional(it->second.folder);
}

// Finds deleted files too; only an id that was never stored gives nullopt.
std::optional<File> StandinServer::file(const std::string& id) const {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->st.files.find(id);
    return it == impl_->st.files.end() ? std::nullopt : std::optional(it->second.file);
}

std::optional<File> StandinServer::find_file(std::string_view name,
                                             std::optional<std::string> folder_id) const {
    // files() takes the lock itself and returns copies in order of creation, so the earliest file
    // wins when names repeat. Without a folder_id a file matches in whatever folder it lies;
    // nullopt does not mean the top level.
    for (auto& f : files()) {
        if (f.name == name && (!folder_id || f.folder_id == folder_id)) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<Folder> StandinServer::find_folder(std::string_view name,
                                                 std::optional<std::string> parent_id) const {
    // Works like find_file: the earliest match wins, and no parent_id means that the parent is not
    // compared.
    for (auto& f : folders()) {
        if (f.name == name && (!parent_id || f.parent_id == parent_id)) {
            return f;
        }
    }
    return std::nullopt;
}

std::vector<Lock> StandinServer::locks() const {
    std::lock_guard lock(impl_->mu);
    std::vector<Lock> out;
    for (const auto& [id, l] : impl_->st.locks) {
        // Expired locks stay in the map until they are released, replaced or their file is
        // deleted, so they are filtered out on reading.
        if (l.expires_at > impl_->now()) {
            out.push_back(l);
        }
    }
    return out;
}

std::optional<Lock> StandinServer::lock(const std::string& file_id) const {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->st.locks.find(file_id);
    // A lock that expires at exactly this moment is already gone, which agrees with the strict
    // comparison in locks().
    if (it == impl_->st.locks.end() || it->second.expires_at <= impl_->now()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> StandinServer::storage_object(const std::string& key) const {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->st.objects.find(key);
    return it == impl_->st.objects.end() ? std::nullopt : std::optional(it->second.bytes);
}

// Revoked and expired sessions are included; the caller tells them apart by their fields.
std::vector<Session> StandinServer::sessions() const {
    std::lock_guard lock(impl_->mu);
    std::vector<Session> out;
    for (const auto& [id, s] : impl_->st.sessions) {
        out.push_back(s);
    }
    return out;
}

// ---- sessions and tokens

Tokens StandinServer::issue_tokens(const std::string& user_id) {
    // An unknown user makes the helper throw, which the test sees as invalid_argument.
    return locked(*impl_, [&](State&) { return impl_->issue_tokens_locked(user_id); });
}

std::string StandinServer::issue_auth_code(const std::string& user_id, std::string code_challenge) {
    std::lock_guard lock(impl_->mu);
    const auto code = support::random_token(24);
    // Keeps the challenge beside the user under the new code, with an expiry counted from this
    // moment.
    impl_->st.codes[code] =
        AuthCode{user_id, std::move(code_challenge), impl_->now() + impl_->opts.auth_code_ttl};
    return code;
}

void StandinServer::set_web_sign_in_user(const std::string& user_id) {
    std::lock_guard lock(impl_->mu);
    impl_->st.web_user = user_id;
}

void StandinServer::set_refresh_outcome(RefreshOutcome outcome) {
    std::lock_guard lock(impl_->mu);
    impl_->st.refresh_outcome = outcome;
}

// Ends one access token and leaves its session and refresh token as they are. A token that is not
// known is ignored.
void StandinServer::expire_access_token(const std::string& access_token) {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->st.access_tokens.find(access_token);
    if (it != impl_->st.access_tokens.end()) {
        it->second.expires_at = impl_->now() - std::chrono::seconds(1);
    }
}

// Reaches the tokens issued so far; later ones get their full lifetime.
void StandinServer::expire_all_access_tokens() {
    std::lock_guard lock(impl_->mu);
    for (auto& [token, access] : impl_->st.access_tokens) {
        access.expires_at = impl_->now() - std::chrono::seconds(1);
    }
}

void StandinServer::expire_refresh_tokens() {
    std::lock_guard lock(impl_->mu);
    // The refresh expiry is stored in the session, so the sessions are walked and not the refresh
    // token map.
    for (auto& [id, session] : impl_->st.sessions) {
        session.refresh_expires_at = impl_->now() - std::chrono::seconds(1);
    }
}

// Flags all sessions the user has now; a session opened later starts unrevoked. The token entries
// themselves stay in their maps.
void StandinServer::revoke_user(const std::string& user_id) {
    std::lock_guard lock(impl_->mu);
    for (auto& [id, session] : impl_->st.sessions) {
        if (session.user_id == user_id) {
            session.revoked = true;
        }
    }
}

void StandinServer::revoke_session(const std::string& session_id) {
    std::lock_guard lock(impl_->mu);
    if (const auto it = impl_->st.sessions.find(session_id); it != impl_->st.sessions.end()) {
        it->second.revoked = true;
    }
}

// ---- change feed and update feed knobs

void StandinServer::set_snapshot_page_size(std::size_t items) {
    std::lock_guard lock(impl_->mu);
    // A size of 0 is raised to 1, so a page has room for at least one item.
    impl_->st.snapshot_page_size = std::max<std::size_t>(1, items);
}

void StandinServer::require_reset() {
    std::lock_guard lock(impl_->mu);
    impl_->st.reset_next = true;
}

void StandinServer::set_update_release(UpdateRelease release) {
    std::lock_guard lock(impl_->mu);
    impl_->st.release = std::move(release);
    // Drops a raw manifest set earlier, so that it does not stand beside the new release. The
    // reverse does not hold: set_latest_json leaves the release in place.
    impl_->st.raw_manifest.reset();
}

void StandinServer::set_latest_json(std::string raw_manifest) {
    std::lock_guard lock(impl_->mu);
    impl_->st.raw_manifest = std::move(raw_manifest);
}

void StandinServer::clear_update_feed() {
    std::lock_guard lock(impl_->mu);
    // Release and raw manifest are set independently, so both must go to leave the feed empty.
    impl_->st.release.reset();
    impl_->st.raw_manifest.reset();
}

} // namespace vantel::standin
