/*
 * Carries out decided sync items: uploads, changes and moves become rows in the store, while
 * folder items recreate, trash or restore folders on disk. `apply` passes each item to the `write`
 * overload for its kind. Uploads gather in `uploads_` and leave together through `flush_uploads`,
 * at once when not batching. Changes and moves flush first, so an upload that came earlier is
 * queued before them. Failed store calls are logged and returned as text in the `WriteOutcome`, so
 * the remaining items still run.
 */
#include "sync/local/local_change_writer.hpp"

#include <filesystem>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "database/sync_writes.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/drive/root_protection.hpp"
#include "utils/json_encode.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

using database::ChangeOperation;
using database::ChangeRow;
using database::EntityType;
using utils::optional_json;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::local_change_writer");
}

// Both keys are written for every owner. The JSON object keeps its keys sorted, so "companyId"
// comes first in the text whatever the order here.
std::string upload_payload(const database::ContactCompany& owner) {
    const nlohmann::json payload = {{"contactId", optional_json(owner.contact_id)},
                                    {"companyId", optional_json(owner.company_id)}};
    return payload.dump();
}

// Lets an owner serve as a map key: the company is compared only when the contacts are equal, so
// two owners share a payload only if both ids match.
struct OwnerOrder {
    bool operator()(const database::ContactCompany& a, const database::ContactCompany& b) const {
        return std::tie(a.contact_id, a.company_id) < std::tie(b.contact_id, b.company_id);
    }
};

// The line is logged before it is moved into the outcome. The count is zero, so adding this to
// another outcome contributes only the message.
WriteOutcome failure(std::string line) {
    logger().error("{}", line);
    return WriteOutcome{0, {std::move(line)}};
}

// The verb of a change for the log ("upload", "update", "delete", "folder creation").
std::string_view what_of(ChangeOperation op) {
    return op == ChangeOperation::CreateFolder ? "folder creation" : database::to_string(op);
}

} // namespace

void WriteOutcome::add(const WriteOutcome& other) {
    queued += other.queued;
    failures.insert(failures.end(), other.failures.begin(), other.failures.end());
}

// Knows only uploads still waiting in the batch: once `flush_uploads` has run, the path is no
// longer found.
bool LocalChangeWriter::has_upload(std::string_view full_path) const {
    return upload_paths_.contains(full_path);
}

// Items are handled in list order, and a failure does not end the loop. Uploads are moved out of
// the list; the other kinds are only read.
WriteOutcome LocalChangeWriter::apply(SyncItems items) {
    WriteOutcome outcome;
    for (auto& item : items) {
        std::visit(
            [&](auto& it) {
                using T = std::decay_t<decltype(it)>;
                if constexpr (std::is_same_v<T, SkipItem>) {
                    logger().warn("Skipped {}: {}", it.relative_path, it.reason);
                } else if constexpr (std::is_same_v<T, UploadItem>) {
                    outcome.add(write(std::move(it)));
                } else if constexpr (std::is_same_v<T, ChangeItem> || std::is_same_v<T, MoveItem> ||
                                     std::is_same_v<T, FolderItem>) {
                    outcome.add(write(it));
                }
            },
            item);
    }
    return outcome;
}

WriteOutcome LocalChangeWriter::write(UploadItem&& item) {
    // The first upload of a path wins: a second one before the flush is dropped together with its
    // owner, and counts neither as queued nor as failed.
    if (!upload_paths_.insert(item.full_path).second) {
        return {};
    }
    uploads_.push_back(std::move(item));
    return batching_ ? WriteOutcome{} : flush_uploads();
}

WriteOutcome LocalChangeWriter::flush_uploads() {
    if (uploads_.empty()) {
        return {};
    }
    // Takes the batch out of the members before writing, so new uploads start from an empty one.
    // Rows that fail below are reported, not put back.
    auto items = std::exchange(uploads_, {});
    upload_paths_.clear();
    std::vector<ChangeRow> rows;
    rows.reserve(items.size());
    // A burst's files share a few owners: each payload text is built once.
    std::map<database::ContactCompany, std::string, OwnerOrder> payloads;
    for (auto& item : items) {
        auto payload = payloads.find(item.owner);
        if (payload == payloads.end()) {
            payload = payloads.emplace(item.owner, upload_payload(item.owner)).first;
        }
        // The full path is moved out of the item here, so the failure message further down uses
        // `relative_path`, which is still intact.
        rows.push_back(ChangeRow{ChangeOperation::Upload, EntityType::File, std::nullopt,
                                 std::move(item.full_path), payload->second});
    }
    if (database::queue_uploads(*ctx_.db, rows)) {
        return WriteOutcome{static_cast<int>(rows.size()), {}};
    }
    WriteOutcome outcome;
    // The joint write failed, so each row is tried alone and a bad one costs only itself: with
    // three rows of which the second fails, two are queued and one failure is returned. Rows and
    // items share the same index.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (auto one = database::queue_uploads(*ctx_.db, std::span(&rows[i], 1)); one) {
            ++outcome.queued;
        } else {
            outcome.add(failure(fmt::format("Failed to queue upload for {}: {}",
                                            items[i].relative_path, one.error().to_string())));
        }
    }
    return outcome;
}

WriteOutcome LocalChangeWriter::write(const ChangeItem& item) {
    // The flush's own count and failures stay in the outcome even when the change below fails.
    WriteOutcome outcome = flush_uploads();
    auto written = database::queue_entry_changes(*ctx_.db, item.changes);
    if (!written) {
        // Needs at least one change in the item. An entry without a queued change only touches the
        // row's status, hence the word "status".
        const auto& first = item.changes.front();
        const auto what = first.change ? what_of(first.change->operation) : "status";
        outcome.add(failure(fmt::format("Failed to queue {} for {}: {}", what, item.relative_path,
                                        written.error().to_string())));
        return outcome;
    }
    // Counts what the store reports as written, not the number of changes handed in.
    outcome.queued += static_cast<int>(written->size());
    for (const auto& change : item.changes) {
        if (change.change && change.change->operation == ChangeOperation::CreateFolder) {
            logger().info("Queued folder creation: {}", item.relative_path);
        }
    }
    return outcome;
}

WriteOutcome LocalChangeWriter::write(const MoveItem& item) {
    WriteOutcome outcome = flush_uploads();
    const auto& move = item.move;
    const std::string_view entity = database::to_string(item.change.entity_type);
    logger().info("{} rename detected: {} -> {} (ID: {})", entity, move.old_path, move.new_path,
                  move.id);
    auto moved = database::move_entry(*ctx_.db, move, item.change, ctx_.drive_root);
    // A failed move returns before the registry is touched, so no mark is left for a path the
    // store did not take over.
    if (!moved) {
        outcome.add(failure(fmt::format("Failed to queue {}: {}",
                                        database::to_string(item.change.operation),
                                        moved.error().to_string())));
        return outcome;
    }
    ++outcome.queued;
    // The attribute events that follow a rename on the new path are not a change of the file.
    ctx_.registry->mark(move.new_path);
    ctx_.registry->unmark(move.new_path);
    return outcome;
}

WriteOutcome LocalChangeWriter::write(const FolderItem& item) {
    const std::string& rel = item.relative_path;
    const std::string full = join_path(ctx_.drive_root, rel);
    switch (item.action) {
    case FolderAction::Recreate: {
        // Only the log text differs; both kinds of folder are recreated the same way below.
        if (is_root_folder_path(rel)) {
            logger().warn("Root container folder deleted/renamed locally, recreating: {}", rel);
        } else {
            logger().warn("Category folder deleted locally, recreating: {}", rel);
        }
        RootProtectionGuard unprotected(ctx_.drive_root); // protected again when it ends
        // The one folder, inside a Drive folder that is still there: a Drive removed meanwhile
        // is never created again in its place (it is lost, not emptied).
        std::error_code ec;
        // Makes only the last part of the path, so a missing parent gives an error in `ec` instead
        // of new parents. A folder that already exists is not an error.
        std::filesystem::create_directory(full, ec);
        return {};
    }
    case FolderAction::Trash:
        trash_category_folder(rel);
        return {};
    case FolderAction::RestoreFromStore: {
        auto outcome = restore_folders_from_store(rel);
        logger().warn(
            "Protected category folder deleted locally; restored without deleting server files: {}",
            rel);
        // A restore sends nothing to the service, so it counts as zero queued changes; its
        // failures are still passed on.
        outcome.queued = 0;
        return outcome;
    }
    }
    return {};
}

void LocalChangeWriter::trash_category_folder(const std::string& relative) {
    const std::string full = join_path(ctx_.drive_root, relative);
    // Declared outside the block so the result outlives the guard: protection is back before the
    // outcome is logged.
    std::expected<void, std::string> trashed;
    {
        RootProtectionGuard unprotected(ctx_.drive_root);
        trashed = ctx_.trash(full);
    }
    if (trashed) {
        logger().warn("Moved duplicate category folder left by a rename to the trash: {}",
                      relative);
    } else {
        logger().error("Failed to remove duplicate category folder {}: {}", relative,
                       trashed.error());
    }
}

WriteOutcome LocalChangeWriter::restore_folders_from_store(const std::string& relative) {
    RootProtectionGuard unprotected(ctx_.drive_root);
    if (auto made = make_dirs_announced(ctx_.drive_root, relative, *ctx_.registry); !made) {
        return failure(fmt::format("Failed to restore {}: {}", relative, made.error().message()));
    }
    // The slash limits the search to what lies below the folder: "A/Bo/" does not match a sibling
    // "A/Bob".
    auto rows = ctx_.db->list_sync_states_under_path(relative + "/");
    if (!rows) {
        return failure(fmt::format("Failed to restore {} from the store: {}", relative,
                                   rows.error().to_string()));
    }
    std::vector<database::EntryChange> marks;
    for (const auto& row : *rows) {
        // A row without a local path has no place on disk to restore, and its status is left alone
        // too.
        if (!row.local_path || row.local_path->empty()) {
            continue;
        }
        if (row.type == "category" || row.type == "folder") {
            (void)make_dirs_announced(ctx_.drive_root, *row.local_path, *ctx_.registry);
        }
        if (row.sync_status != "synced") {
            // The empty first field means no change is queued: only the row's status is set back
            // to synced.
            marks.push_back(database::EntryChange{
                std::nullopt,
                database::EntryMark{row.id, database::SyncStatus::Synced, std::nullopt}});
        }
    }
    // All marks go to the store in one call after the folders are made. If it fails, the folders
    // stay on disk and the failure is returned.
    if (auto marked = database::queue_entry_changes(*ctx_.db, marks); !marked) {
        return failure(fmt::format("Failed to mark the rows below {} as synced: {}", relative,
                                   marked.error().to_string()));
    }
    return {};
}

} // namespace vantel::sync
