#include "sync/push/change_queue_processor.hpp"

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <glib.h>
#include <map>
#include <mutex>
#include <vector>

#include "database/engine_writes.hpp"
#include "database/push_results.hpp"
#include "database/settings.hpp"
#include "services/reply_fields.hpp"
#include "services/storage_transfer.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/drive_open.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/local/local_decision.hpp"
#include "sync/local/local_observation.hpp"
#include "sync/push/delete_recheck.hpp"
#include "sync/push/file_upload.hpp"
#include "sync/push/owner_wait.hpp"
#include "sync/push/parent_resolver.hpp"
#include "sync/push/queued_path.hpp"
#include "sync/push/service_version.hpp"
#include "sync/push/transfer_pool.hpp"
#include "sync/remote/sent_upload.hpp"
#include "sync/remote/sync_pull.hpp"
#include "utils/json_decode.hpp"
#include "utils/log.hpp"
#include "utils/media_type.hpp"

namespace vantel::sync {

namespace {

namespace fs = std::filesystem;
using database::ChangeOperation;
using database::ChangeQueueEntry;
// A new file the service took: its sync_state row and what was sent.
struct NewFileUpload {
    database::SyncStateRecord row;
    ConfirmedUpload sent;
};
// Success, with the new file when the service named its id.
using Outcome = std::expected<std::optional<NewFileUpload>, SyncError>;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::change_queue_processor");
}

// The row's payload as a JSON value: absent or not valid JSON reads as {}.
nlohmann::json payload_of(const ChangeQueueEntry& entry) {
    if (!entry.payload_json) {
        return nlohmann::json::object();
    }
    auto parsed = utils::json_decode::parse(*entry.payload_json);
    return parsed ? std::move(*parsed) : nlohmann::json::object();
}

// A text member of an object payload; any other value counts as absent.
std::optional<std::string> payload_text(const nlohmann::json& payload, const char* key) {
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto value = payload.find(key);
    if (value == payload.end() || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// The file's name as the service gets it: made valid UTF-8 (U+FFFD for what is not); "file"
// when there is none.
std::string file_name_of(const std::string& full_path) {
    std::string name = fs::path(full_path).filename().string();
    if (name.empty()) {
        return "file";
    }
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return name;
    }
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    std::string made_valid(valid);
    g_free(valid);
    return made_valid;
}

std::unexpected<SyncError> refused(std::string text) {
    return std::unexpected(SyncError::rejected(std::move(text)));
}

// The work of one pass: the operations, sharing one parent resolver. Uploads and content updates
// of different files run at once (process_change_queue); whatever they share here is locked.
class QueuePass {
public:
    explicit QueuePass(const PushContext& context)
        : ctx_(context), resolver_(context.db, context.api, context.drive_root) {}

    // Whether a change of this file was dropped earlier in this pass (its delete was contested):
    // the file's later changes listed with it are gone from the queue too.
    bool dropped(const ChangeQueueEntry& entry) const {
        std::lock_guard lock(kept_mutex_);
        return entry.entity_id && kept_files_.contains(*entry.entity_id);
    }

    // The owner folder of a new file or folder that no contact or company owns: the change waits
    // (owner_wait.hpp). A store that cannot be read makes it wait too: sent on a guess, the file
    // would land elsewhere on the service.
    std::optional<std::string> owner_missing(const ChangeQueueEntry& entry) {
        auto folder = new_item_owner_folder(entry, ctx_.drive_root());
        if (!folder) {
            return std::nullopt;
        }
        const auto owner = owner_of(*folder);
        if (owner.contact_id || owner.company_id) {
            return std::nullopt;
        }
        return folder;
    }

    Outcome carry_out(const ChangeQueueEntry& entry) {
        switch (entry.operation) {
        case ChangeOperation::Upload:
            return upload(entry);
        case ChangeOperation::Update:
            return update(entry);
        case ChangeOperation::Download:
            return std::nullopt;
        case ChangeOperation::CreateFolder:
            return create_folder(entry);
        default:
            break;
        }
        if (!entry.entity_id) {
            return std::nullopt;
        }
        const std::string& id = *entry.entity_id;
        switch (entry.operation) {
        case ChangeOperation::Delete:
            return delete_file(entry);
        case ChangeOperation::DeleteFolder:
            return delete_folder(id);
        case ChangeOperation::Rename:
            return rename(entry, false);
        case ChangeOperation::RenameFolder:
            return rename(entry, true);
        case ChangeOperation::Move:
            return move(entry, services::paths::file_move(id));
        case ChangeOperation::MoveFolder:
            return move(entry, services::paths::folder_move(id));
        default:
            return std::nullopt;
        }
    }

private:
    // A store failure counts as finding neither id.
    database::ContactCompany owner_of(const std::string& owner_path) {
        return ctx_.db.resolve_path_contact_company(owner_path)
            .value_or(database::ContactCompany{});
    }

    // Resolves the stored path of a file change and checks what is there. Gives the path of a
    // regular file inside the Drive, nothing when the file is gone, or the refusal.
    std::expected<std::optional<QueuedPath>, SyncError> queued_file(const std::string& stored,
                                                                    std::string_view what) {
        const std::string root = ctx_.drive_root();
        auto path = resolve_queued_path(stored, root);
        if (!path) {
            return std::unexpected(
                SyncError::rejected(fmt::format("{} path is outside the drive: {}", what, stored)));
        }
        switch (inspect_queued_file(*path, root)) {
        case QueuedFileKind::Missing:
            logger().debug("{} skipped — file no longer present: {}", what, stored);
            return std::nullopt;
        case QueuedFileKind::NotRegular:
            return std::unexpected(
                SyncError::rejected(fmt::format("not a regular file: {}", path->full)));
        case QueuedFileKind::OutsideDrive:
            return std::unexpected(
                SyncError::rejected(fmt::format("{} path is outside the drive: {}", what, stored)));
        case QueuedFileKind::RegularFile:
            break;
        }
        return path;
    }

    Outcome upload(const ChangeQueueEntry& entry) {
        if (!entry.local_path) {
            return std::nullopt;
        }
        auto path = queued_file(*entry.local_path, "upload");
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        if (!*path) {
            return std::nullopt;
        }
        auto tracked = tracked_now((*path)->relative);
        if (!tracked) {
            return std::unexpected(std::move(tracked.error()));
        }
        if (*tracked) {
            if (sent_of(entry.payload_json)) {
                logger().info("Upload already stored on the service: {}", (*path)->relative);
            } else {
                logger().info("Upload dropped — the file is tracked under this path now: {}",
                              (*path)->relative);
            }
            return std::nullopt;
        }
        auto source = open_drive_file(ctx_.drive_root(), (*path)->relative);
        if (!source) {
            return std::unexpected(SyncError::file_system(source.error()));
        }
        const std::string name = file_name_of((*path)->full);
        const std::string mime_type = utils::guess_media_type((*path)->full);
        const std::string& relative = (*path)->relative;
        if (auto taken = valid_name_taken(**path, name)) {
            return refused(fmt::format(
                "a file name that is not valid UTF-8 would be uploaded as {}, which another "
                "file already has",
                *taken));
        }

        NewFilePlacement placement;
        const auto split = split_drive_path(relative);
        if (split.owner_path) {
            const auto owner = owner_of(*split.owner_path);
            const auto chain = split.chain_to_parent();
            if (owner.contact_id || owner.company_id) {
                placement.contact_id = owner.contact_id;
                placement.company_id = owner.company_id;
                auto folder = resolver_.resolve_parent_folder(*split.owner_path, owner, chain);
                if (!folder) {
                    return std::unexpected(folder.error().to_sync_error());
                }
                placement.folder_id = std::move(*folder);
            } else {
                // Whatever its depth: sent without an owner it would become a General document.
                return std::unexpected(ParentResolveError{
                    ParentResolveError::Kind::NoOwner,
                    *split.owner_path,
                    {}}.to_sync_error());
            }
        }
        if (!placement.contact_id && !placement.company_id) {
            const auto payload = payload_of(entry);
            placement.contact_id = payload_text(payload, "contactId");
            placement.company_id = payload_text(payload, "companyId");
        }
        // A file in a folder of "General" goes up into that folder (created on the service when
        // it is so far only on disk), not loose at the top of "General", where the next pull
        // would move it.
        if (const auto chain = split.general_chain_to_parent();
            !chain.empty() && !placement.contact_id && !placement.company_id) {
            auto folder = resolver_.resolve_parent_folder("General", {}, chain);
            if (!folder) {
                return std::unexpected(folder.error().to_sync_error());
            }
            placement.folder_id = std::move(*folder);
        }

        // Should the answer to the confirmation be lost, the next pull recognises the stored file.
        const auto record_sent = [&](const services::SentContent& content) {
            const SentUpload sent{name,
                                  source->size(),
                                  placement.folder_id,
                                  placement.contact_id,
                                  placement.company_id,
                                  source->identity(),
                                  content.sha256};
            if (auto recorded = database::set_change_payload(
                    ctx_.db, entry.id, payload_with_sent(entry.payload_json, sent));
                !recorded) {
                logger().warn("Could not record the upload of {} before confirming it: {}",
                              relative, recorded.error().to_string());
            }
        };
        auto confirmed = upload_new_file(ctx_.api, *source, name, mime_type, placement,
                                         transfer_client_, record_sent);
        if (!confirmed) {
            return std::unexpected(std::move(confirmed.error()));
        }
        if (!confirmed->id) {
            return std::nullopt;
        }
        auto row = new_file_row(*confirmed, name, mime_type, relative, source->size(), placement);
        return NewFileUpload{std::move(row), std::move(*confirmed)};
    }

    // For a file whose name is not valid UTF-8: whether the name it would get on the service
    // already belongs to another file beside it (on disk or in the store). Gives the path to
    // name in the refusal.
    std::optional<std::string> valid_name_taken(const QueuedPath& path, const std::string& name) {
        const std::string real = fs::path(path.full).filename().string();
        if (real == name) {
            return std::nullopt;
        }
        const std::string parent = parent_key(path.relative);
        const std::string valid_relative = parent.empty() ? name : parent + "/" + name;
        const auto row = ctx_.db.get_sync_state_by_path(valid_relative);
        const bool tracked = !row || (*row && (*row)->local_path == valid_relative);
        const auto beside = fs::path(path.full).parent_path() / name;
        if (tracked || entry_kind(beside.string()) != EntryKind::Missing) {
            return valid_relative;
        }
        return std::nullopt;
    }

    // Whether a file row holds the path since the upload was queued: the pull adopted the file
    // for an earlier try of this upload that the service stored, or a rename paired with its row
    // moved a tracked file there (the look at the Drive when watching starts can see the new
    // name before the rename's events come, and take it for a new file). Either way the file
    // is that row's, and sending it as a new one would store it twice and give one path two
    // rows. A store that cannot be read keeps the upload queued.
    std::expected<bool, SyncError> tracked_now(const std::string& relative) {
        auto row = ctx_.db.get_sync_state_by_path(relative);
        if (!row) {
            return std::unexpected(SyncError::database(row.error().to_string()));
        }
        return *row && (*row)->local_path == relative && (*row)->type == "file";
    }

    static database::SyncStateRecord new_file_row(const ConfirmedUpload& confirmed,
                                                  const std::string& name,
                                                  const std::string& mime_type,
                                                  const std::string& relative, std::uint64_t size,
                                                  const NewFilePlacement& placement) {
        const std::string now = database::change_time_now();
        database::SyncStateRecord row;
        row.id = *confirmed.id;
        row.type = "file";
        row.account_id = confirmed.account.value_or("");
        row.contact_id = placement.contact_id;
        row.company_id = placement.company_id;
        row.parent_id = placement.folder_id;
        row.name = name;
        row.local_path = relative;
        row.remote_updated_at = confirmed.updated_at;
        row.local_updated_at = now;
        row.size = static_cast<std::int64_t>(size);
        row.mime_type = mime_type;
        row.visibility = "internal";
        row.is_downloaded = true;
        row.sync_status = "synced";
        row.last_synced_at = now;
        return row;
    }

    // Whether the file at `full` is the version this device last sent for the row: the row is
    // "synced" with the file's size and time as they were sent. Two updates of one save can be
    // queued (the first one failed while the save was heard, and is retried beside the one the
    // save queued): once either has sent the bytes, the other has nothing left to send, and
    // sending it would make a second version of unchanged bytes. Any later save changes the
    // file's time, or has its row marked "modified" first.
    std::expected<bool, SyncError> already_sent(const std::string& id, const std::string& full) {
        auto row = ctx_.db.get_sync_state(id);
        if (!row) {
            return std::unexpected(SyncError::database(row.error().to_string()));
        }
        if (!*row || (*row)->sync_status != "synced" || !(*row)->is_downloaded ||
            !(*row)->local_updated_at || !(*row)->size) {
            return false;
        }
        const NodeState node = stat_node(full);
        return node.kind == NodeKind::File && node.size == *(*row)->size &&
               mtime_text(node.mtime_ns) == *(*row)->local_updated_at;
    }

    Outcome update(const ChangeQueueEntry& entry) {
        if (!entry.entity_id || !entry.local_path) {
            return std::nullopt;
        }
        auto path = queued_file(*entry.local_path, "update");
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        if (!*path) {
            return std::nullopt;
        }
        auto sent = already_sent(*entry.entity_id, (*path)->full);
        if (!sent) {
            return std::unexpected(std::move(sent.error()));
        }
        if (*sent) {
            logger().info("Update of {} not sent again: the file is the version already sent",
                          (*path)->relative);
            return std::nullopt;
        }
        const auto unseen_version_check = [&] {
            return check_before_overwrite(ctx_.db, ctx_.api, *entry.entity_id, ctx_.pulled_at);
        };
        auto source = open_drive_file(ctx_.drive_root(), (*path)->relative);
        if (!source) {
            return std::unexpected(SyncError::file_system(source.error()));
        }
        auto uploaded = upload_file_update(ctx_.api, *entry.entity_id, std::move(*source),
                                           transfer_client_, unseen_version_check);
        if (!uploaded) {
            return std::unexpected(std::move(uploaded.error()));
        }
        // Sent: the push of modified files must not send the same edit again, unless the file
        // was edited once more while this version went up.
        (void)database::record_pushed_version(ctx_.db, *entry.entity_id, uploaded->updated_at,
                                              uploaded->size, mtime_text(uploaded->sent.mtime_ns),
                                              [&] { return uploaded->still_on_disk(); });
        return std::nullopt;
    }

    // Where a fresh look at the service's changes starts: the cycle's pull, else the stored sync
    // position; nothing when neither is known.
    std::expected<std::optional<std::string>, SyncError> look_since() {
        if (ctx_.pulled_at && !ctx_.pulled_at->empty()) {
            return ctx_.pulled_at;
        }
        auto stored = ctx_.db.get_setting(database::setting_keys::kLastSyncedAt);
        if (!stored) {
            return std::unexpected(SyncError::database(stored.error().to_string()));
        }
        if (!*stored || (*stored)->empty()) {
            return std::nullopt;
        }
        return since_text(**stored);
    }

    // A fresh look at the service's changes since the pull (see delete_recheck.hpp); nothing
    // when no starting point is known.
    std::expected<std::optional<services::ChangesResponse>, SyncError> fresh_look() {
        auto since = look_since();
        if (!since) {
            return std::unexpected(std::move(since.error()));
        }
        if (!*since) {
            return std::nullopt;
        }
        auto look = look_at_changes(ctx_.api, **since);
        if (!look) {
            if (look.error().rebuild_asked) {
                // The feed asked this look, not the pull, for a rebuild: the next sync makes it.
                (void)ctx_.db.delete_setting(database::setting_keys::kLastSyncedAt);
            }
            return std::unexpected(std::move(look.error().error));
        }
        return std::move(*look);
    }

    // Checks, right before the delete goes, that the service's file is still the version the row
    // was synced at, and that this version had landed here. Gives true when the delete may go;
    // false when a colleague's version contests it, which is then kept and downloaded again.
    std::expected<bool, SyncError> delete_still_wanted(const ChangeQueueEntry& entry,
                                                       const std::string& id) {
        auto row = ctx_.db.get_sync_state(id);
        if (!row) {
            return std::unexpected(SyncError::database(row.error().to_string()));
        }
        if (!*row) {
            return true; // nothing to compare with
        }
        auto look = fresh_look();
        if (!look) {
            return std::unexpected(std::move(look.error()));
        }
        if (!*look) {
            return true;
        }
        const auto changed = changed_file(**look, id);
        if (!delete_contested(**row, changed)) {
            return true;
        }
        const auto service_time = changed ? std::optional(changed->updated_at) : std::nullopt;
        auto kept = database::keep_contested_file(ctx_.db, entry.id, id, service_time);
        if (!kept) {
            return std::unexpected(SyncError::database(kept.error().to_string()));
        }
        {
            std::lock_guard lock(kept_mutex_);
            kept_files_.insert(id);
        }
        logger().warn("Delete not sent: the service holds a version of {} that was not downloaded "
                      "here; the service's version is kept and comes back",
                      (*row)->local_path.value_or(id));
        return false;
    }

    // A file the service no longer has is what the delete wanted: success. Any other failure
    // is retried, a 403 included.
    Outcome delete_file(const ChangeQueueEntry& entry) {
        const std::string& id = *entry.entity_id;
        auto wanted = delete_still_wanted(entry, id);
        if (!wanted) {
            return std::unexpected(std::move(wanted.error()));
        }
        if (!*wanted) {
            return std::nullopt;
        }
        auto reply = ctx_.api.delete_json(services::paths::file(id));
        if (!reply) {
            if (reply.error().kind != services::ApiError::Kind::NotFound) {
                return std::unexpected(SyncError::network(reply.error().to_string()));
            }
            logger().warn("File already deleted on server: {}", id);
        }
        (void)ctx_.db.delete_sync_state(id);
        return std::nullopt;
    }

    // A folder goes on the service with everything in it, so its delete is sent only once
    // nothing tracked is left below it here. What is left is a file whose own delete has not gone
    // (held for the user's answer, or failed), or one the service's side brought back: sending
    // the delete would remove it on the service unasked. With the folder back on disk the delete
    // is void; otherwise it waits for a later run.
    enum class FolderDelete { Send, Void, Wait };
    std::expected<FolderDelete, SyncError> folder_delete_state(const std::string& id) {
        auto row = ctx_.db.get_sync_state(id);
        if (!row) {
            return std::unexpected(SyncError::database(row.error().to_string()));
        }
        if (!*row || !(*row)->local_path || (*row)->local_path->empty()) {
            return FolderDelete::Send;
        }
        const std::string& rel = *(*row)->local_path;
        auto below = ctx_.db.list_sync_states_under_path(rel + "/");
        if (!below) {
            return std::unexpected(SyncError::database(below.error().to_string()));
        }
        // The listing ignores case: a twin folder's items are not this folder's.
        const bool holds_items = std::any_of(below->begin(), below->end(), [&](const auto& item) {
            return item.local_path && item.local_path->starts_with(rel + "/");
        });
        if (!holds_items) {
            auto inside = holds_file_by_folder(id);
            if (!inside) {
                return std::unexpected(std::move(inside.error()));
            }
            if (!*inside) {
                return gained_files(id);
            }
        }
        return entry_kind(join_path(ctx_.drive_root(), rel)) == EntryKind::Directory
                   ? FolderDelete::Void
                   : FolderDelete::Wait;
    }

    // Whether a file row still names `folder_id` (or a folder inside it) as its folder on the
    // service: a file held for the user's answer keeps its row where it was while the pull moves
    // a folder the service renamed, so the folder's path no longer lies above the file's.
    std::expected<bool, SyncError> holds_file_by_folder(const std::string& folder_id) {
        auto files = ctx_.db.list_file_states();
        auto folders = ctx_.db.list_folder_states();
        if (!files || !folders) {
            return std::unexpected(
                SyncError::database((!files ? files.error() : folders.error()).to_string()));
        }
        std::map<std::string, std::optional<std::string>> parent_of;
        for (const auto& folder : *folders) {
            parent_of.emplace(folder.id, folder.parent_id);
        }
        return std::any_of(files->begin(), files->end(), [&](const auto& file) {
            auto parent = file.parent_id;
            for (std::size_t depth = 0; parent && depth <= parent_of.size(); ++depth) {
                if (*parent == folder_id) {
                    return true;
                }
                const auto up = parent_of.find(*parent);
                parent = up == parent_of.end() ? std::nullopt : up->second;
            }
            return false;
        });
    }

    // A folder whose files are all gone here may have gained one on the service since the pull
    // (a colleague's new file, or one moved in): its delete waits for the next pull to bring
    // that file down, after which the folder holds it and the delete is void.
    std::expected<FolderDelete, SyncError> gained_files(const std::string& id) {
        auto look = fresh_look();
        if (!look) {
            return std::unexpected(std::move(look.error()));
        }
        if (*look && folder_gained_files(**look, id)) {
            logger().warn("Folder delete waits: a file was added to folder {} on the service "
                          "after the last sync",
                          id);
            return FolderDelete::Wait;
        }
        return FolderDelete::Send;
    }

    // As for files, a folder that is already gone is success; other failures are mapped.
    Outcome delete_folder(const std::string& id) {
        auto state = folder_delete_state(id);
        if (!state) {
            return std::unexpected(std::move(state.error()));
        }
        if (*state == FolderDelete::Void) {
            logger().info("Folder delete dropped — the folder is back and holds kept items: {}",
                          id);
            (void)ctx_.db.update_sync_status(id, "synced");
            return std::nullopt;
        }
        if (*state == FolderDelete::Wait) {
            return std::unexpected(SyncError{
                SyncError::Kind::Conflict,
                fmt::format("folder {} still holds items whose delete has not gone", id)});
        }
        auto reply = ctx_.api.delete_json(services::paths::folder(id));
        if (!reply) {
            if (reply.error().kind != services::ApiError::Kind::NotFound) {
                return std::unexpected(sync_error_from_api(std::move(reply.error())));
            }
            logger().warn("Folder already deleted on server: {}", id);
        }
        (void)ctx_.db.delete_sync_state(id);
        return std::nullopt;
    }

    // Whether the row's file holds an edit its row has not recorded: saved after a rename, an
    // edit queues nothing (the file already waits to be pushed) and is left to the push of
    // modified files, so the rename, which sends no content, must leave the row "modified".
    bool edited_since_recorded(const database::SyncStateRecord& row) const {
        if (row.type != "file" || !row.is_downloaded || row.sync_status != "modified" ||
            !row.local_path) {
            return false;
        }
        const auto node = stat_node(join_path(ctx_.drive_root(), *row.local_path));
        return node.kind == NodeKind::File && differs_from_row(row, node, RowCompare::LocalTime);
    }

    // A rename gives the file a new update time on the service. The upload of an edit that
    // waits behind it would take that time for a colleague's version (service_version.hpp), so
    // for such a file the service is asked first: when it still holds the version seen here,
    // the time the rename gives it is recorded as seen. Anything else (moved on, no answer)
    // records nothing, and the upload is held back for the conflict rule.
    bool edit_waits_on_seen_version(const std::string& id) {
        const auto row = ctx_.db.get_sync_state(id);
        if (!row || !*row || !edited_since_recorded(**row)) {
            return false;
        }
        const auto version = service_version(ctx_.api, **row, ctx_.pulled_at);
        return version && *version == ServiceVersion::Seen;
    }

    Outcome rename(const ChangeQueueEntry& entry, bool folder) {
        const std::string& id = *entry.entity_id;
        const auto payload = payload_of(entry);
        const auto new_name = payload_text(payload, "newName");
        if (!new_name || new_name->empty()) {
            return std::unexpected(
                SyncError::invalid_data(folder ? "Missing newName in rename_folder payload"
                                               : "Missing newName in rename payload"));
        }
        const bool follows_seen = !folder && edit_waits_on_seen_version(id);
        const auto path = folder ? services::paths::folder(id) : services::paths::file(id);
        auto reply = ctx_.api.patch_json(path, {{"name", *new_name}});
        if (!reply) {
            return std::unexpected(sync_error_from_api(std::move(reply.error())));
        }
        // The payload's "newLocalPath" is not written back: the row already stands where the
        // item is now, which may be elsewhere than when the rename was queued (its folder
        // renamed since, a later rename of its own). A row that cannot be read keeps its status.
        const auto row = ctx_.db.get_sync_state(id);
        const bool edited = !row || (*row && edited_since_recorded(**row));
        const auto renamed_at =
            follows_seen ? services::data_text(*reply, "updatedAt") : std::nullopt;
        (void)database::record_pushed_rename(ctx_.db, id, *new_name, !edited, renamed_at);
        if (folder) {
            logger().info("Folder renamed on server: {} -> {}", id, *new_name);
        } else {
            logger().info("File renamed on server: {} -> {}", id, *new_name);
        }
        return std::nullopt;
    }

    Outcome move(const ChangeQueueEntry& entry, const std::string& path) {
        auto reply = ctx_.api.post_json(path, payload_of(entry));
        if (!reply) {
            return std::unexpected(sync_error_from_api(std::move(reply.error())));
        }
        return std::nullopt;
    }

    Outcome create_folder(const ChangeQueueEntry& entry) {
        if (!entry.local_path) {
            return std::unexpected(SyncError::file_system("create_folder has no local path"));
        }
        const auto path = resolve_queued_path(*entry.local_path, ctx_.drive_root());
        if (!path) {
            return refused(fmt::format("folder path is outside the drive: {}", *entry.local_path));
        }
        const auto split = split_drive_path(path->relative);
        if (!split.owner_path) {
            return std::unexpected(ParentResolveError{
                ParentResolveError::Kind::CategoryPath,
                path->relative,
                {}}.to_sync_error());
        }
        const auto owner = owner_of(*split.owner_path);
        if (!owner.contact_id && !owner.company_id) {
            return std::unexpected(ParentResolveError{
                ParentResolveError::Kind::NoOwner,
                *split.owner_path,
                {}}.to_sync_error());
        }
        for (const auto& chain : {split.chain_to_parent(), split.chain_through_item()}) {
            auto folder = resolver_.resolve_parent_folder(*split.owner_path, owner, chain);
            if (!folder) {
                return std::unexpected(folder.error().to_sync_error());
            }
        }
        return std::nullopt;
    }

    const PushContext& ctx_;
    ParentResolver resolver_;
    // Files whose delete a colleague's version contested in this pass.
    mutable std::mutex kept_mutex_;
    std::set<std::string> kept_files_;
    // The storage client of the pass's uploads: requests sent side by side each borrow a
    // connection cache of their own from it, and hand it back for the next.
    const services::HttpClient transfer_client_ = services::build_transfer_client();
};

// What becomes of one row: completed; given up (Rejected); or tried again in a later run while
// its retry count, as read at the start of this run, is below the limit. Logs the failures.
database::ChangeSettlement settlement_of(const ChangeQueueEntry& entry, Outcome& outcome) {
    using Kind = database::ChangeSettlement::Kind;
    if (outcome) {
        std::optional<database::SyncStateRecord> row;
        if (*outcome) {
            row = std::move((*outcome)->row);
        }
        return {Kind::Completed, entry.id, {}, std::move(row), entry.local_path};
    }
    const SyncError& error = outcome.error();
    std::string text = error.to_string();
    if (error.kind == SyncError::Kind::Rejected) {
        logger().error("Abandoning change {} — server rejected it: {}", entry.id, text);
        return {Kind::Abandoned, entry.id, std::move(text), std::nullopt, std::nullopt};
    }
    logger().error("Failed to process change {}: {}", entry.id, text);
    if (entry.retry_count >= database::kMaxChangeRetries) {
        logger().warn("Change {} waits {} min before its next try", entry.id,
                      database::retry_pause(entry.retry_count + 1).count());
        return {Kind::Failed, entry.id, std::move(text), std::nullopt, std::nullopt};
    }
    return {Kind::Retry, entry.id, {}, std::nullopt, std::nullopt};
}

// A new file whose local copy went while its upload ran, with its top folder or the whole Drive
// (not there, or put back and waiting for its rebuild from the service, which clears the sync
// position): a lost copy, not the user's delete.
bool lost_with_its_folder(const PushContext& context, const std::string& relative) {
    const std::string root = context.drive_root();
    if (entry_kind(join_path(root, relative)) != EntryKind::Missing) {
        return false;
    }
    const auto parts = path_components(relative);
    const std::string folder = parts.size() < 2 ? root : join_path(root, parts.front());
    if (entry_kind(folder) == EntryKind::Missing) {
        return true;
    }
    auto position = context.db.get_setting(database::setting_keys::kLastSyncedAt);
    return position && !*position;
}

// Writes the settlement of the last row together with the "processing" mark of the next one.
// A new file's row is "synced" only when the file is still the version sent (looked at inside
// the write; see record_pushed_version), else "modified" so the later edit goes up too.
// A new file's row that cannot be written is logged and its change stays queued: without its
// row the file would never be known here again, so it is sent once more (at worst the service
// holds it twice). Other write failures are ignored (the reset of the next run picks such rows
// up).
void settle(const PushContext& context, std::optional<database::ChangeSettlement> settled,
            const std::optional<ConfirmedUpload>& sent, std::optional<std::int64_t> next) {
    auto& db = context.db;
    bool lost = false;
    if (settled && settled->new_file && settled->new_file->local_path &&
        lost_with_its_folder(context, *settled->new_file->local_path)) {
        // The service's copy is the only one left: the row waits for its download instead of
        // claiming a file on disk, which a later comparison would take for the user's delete.
        logger().warn("The local copy of {} was lost with its folder while it was uploaded; the "
                      "service's copy comes back",
                      *settled->new_file->local_path);
        settled->new_file->is_downloaded = false;
        settled->new_file->sync_status = "pending_download";
        lost = true;
    }
    const auto still_sent = [&](const std::string& relative) {
        return lost || !sent || sent->still_at(join_path(context.drive_root(), relative));
    };
    const auto now = context.clock->system_now();
    auto written = database::settle_change(db, settled, next, still_sent, now);
    if (!written && settled && settled->new_file) {
        logger().error("Failed to create sync_state for uploaded file {}: {}",
                       settled->new_file->id, written.error().to_string());
        settled->kind = database::ChangeSettlement::Kind::Retry;
        settled->new_file.reset();
        (void)database::settle_change(db, settled, next, still_sent, now);
    }
}

// The names under which a row's file is known while its row is in flight: its id, and the
// Drive-relative path it was queued with (a new file has no id yet).
std::vector<std::string> file_keys(const ChangeQueueEntry& entry, const std::string& root) {
    std::vector<std::string> keys;
    if (entry.entity_id) {
        keys.push_back("id:" + *entry.entity_id);
    }
    if (entry.local_path) {
        const auto path = resolve_queued_path(*entry.local_path, root);
        keys.push_back("path:" + (path ? path->relative : *entry.local_path));
    }
    return keys;
}

// Only the content of a file goes up beside others: a folder, a rename, a move or a delete
// changes what the rows after it find, so it runs alone once everything before it has ended.
bool runs_beside_others(const ChangeQueueEntry& entry) {
    return entry.operation == ChangeOperation::Upload || entry.operation == ChangeOperation::Update;
}

// The files whose rows are under way, so that a second row of one file waits for the first.
class FilesInFlight {
public:
    bool any_of(const std::vector<std::string>& keys) const {
        std::lock_guard lock(mutex_);
        return std::any_of(keys.begin(), keys.end(),
                           [&](const auto& key) { return keys_.contains(key); });
    }
    void add(const std::vector<std::string>& keys) {
        std::lock_guard lock(mutex_);
        keys_.insert(keys.begin(), keys.end());
    }
    void remove(const std::vector<std::string>& keys) {
        std::lock_guard lock(mutex_);
        for (const auto& key : keys) {
            keys_.erase(key);
        }
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> keys_;
};

} // namespace

std::expected<std::uint32_t, SyncError> process_change_queue(const PushContext& context) {
    (void)context.db.reset_stale_changes();
    // A sync the user asked for (the service is back, the user expects the changes sent)
    // retries every failed change at once; the automatic ones wait out each change's pause.
    const auto due_at = context.retry_failed_now ? std::chrono::system_clock::time_point::max()
                                                 : context.clock->system_now();
    (void)database::requeue_due_retries(context.db, due_at);
    auto pending = context.db.list_pending_changes();
    if (!pending) {
        return std::unexpected(SyncError::database(pending.error().to_string()));
    }
    if (pending->empty()) {
        return 0u;
    }
    logger().info("Processing {} offline queue entries", pending->size());
    QueuePass pass(context);
    std::atomic<std::uint32_t> completed = 0;
    FilesInFlight in_flight;
    // Each row is marked "processing" as it starts and settled as it ends; a row a crash left
    // "processing" is pending again at the next pass.
    const auto run_one = [&](const ChangeQueueEntry& entry) {
        settle(context, std::nullopt, std::nullopt, entry.id);
        Outcome outcome;
        try {
            outcome = pass.carry_out(entry);
        } catch (const std::exception& error) {
            outcome = std::unexpected(SyncError::file_system(error.what()));
        }
        std::optional<ConfirmedUpload> sent;
        if (outcome && *outcome) {
            sent = (*outcome)->sent;
        }
        auto settled = settlement_of(entry, outcome);
        if (settled.kind == database::ChangeSettlement::Kind::Completed) {
            ++completed;
        }
        settle(context, std::move(settled), sent, std::nullopt);
    };
    // Declared last: it ends (waiting for its jobs) before anything they use.
    TransferPool pool;
    std::map<std::string, std::size_t> owners_missing; // owner folder -> changes waiting
    for (const auto& entry : *pending) {
        if ((entry.entity_id && context.held_ids.contains(*entry.entity_id)) ||
            pass.dropped(entry)) {
            continue;
        }
        if (auto folder = pass.owner_missing(entry)) {
            ++owners_missing[*folder];
            continue;
        }
        auto keys = file_keys(entry, context.drive_root());
        if (runs_beside_others(entry) && !in_flight.any_of(keys)) {
            in_flight.add(keys);
            pool.run([&run_one, &in_flight, entry, keys = std::move(keys)] {
                run_one(entry);
                in_flight.remove(keys);
            });
            continue;
        }
        pool.wait();
        run_one(entry);
    }
    pool.wait();
    for (const auto& [folder, waiting] : owners_missing) {
        logger().warn("{} ({} changes wait)", owner_missing_message(folder), waiting);
        if (context.owners_missing) {
            context.owners_missing->insert(folder);
        }
    }
    return completed.load();
}

} // namespace vantel::sync
