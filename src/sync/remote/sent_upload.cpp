#include "sync/remote/sent_upload.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <span>

#include "database/connection.hpp"
#include "database/push_results.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/drive/drive_open.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/local/local_observation.hpp"
#include "sync/remote/new_items.hpp"
#include "utils/json_decode.hpp"
#include "utils/json_encode.hpp"
#include "utils/log.hpp"
#include "utils/sha256_stream.hpp"

namespace vantel::sync {

namespace {

using nlohmann::json;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sent_upload");
}

std::optional<std::string> text_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

template <class T> std::optional<T> number_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<T>();
}

bool matches(const SentUpload& sent, const services::RemoteFile& file) {
    return sent.name == file.name && file.size &&
           *file.size == static_cast<std::int64_t>(sent.size) && sent.folder_id == file.folder_id &&
           sent.contact_id == file.contact && sent.company_id == file.company;
}

// The "sent" record of the first waiting upload of the path that matches `file`.
std::optional<SentUpload> waiting_sent_upload(const FolderStructure& ctx,
                                              const services::RemoteFile& file,
                                              const std::string& candidate) {
    auto payloads = database::waiting_upload_payloads(*ctx.db, ctx.full(candidate), candidate);
    if (!payloads) {
        logger().warn("Could not read the uploads waiting for {}: {}", candidate,
                      payloads.error().to_string());
        return std::nullopt;
    }
    for (const auto& payload : *payloads) {
        if (auto sent = sent_of(payload); sent && matches(*sent, file)) {
            return sent;
        }
    }
    return std::nullopt;
}

// Where the file of a sent upload stands now when the user renamed it in its folder after the
// answer was lost: the untracked regular file beside `candidate` that is the sent file (same
// device and inode) and whose own upload waits.
std::optional<std::string> renamed_since_sent(const FolderStructure& ctx, const SentUpload& sent,
                                              const std::string& candidate) {
    auto paths = database::unfinished_change_paths(*ctx.db);
    if (!paths) {
        logger().warn("Could not read the waiting changes beside {}: {}", candidate,
                      paths.error().to_string());
        return std::nullopt;
    }
    const std::string root = ctx.root.string() + "/";
    const std::string folder = parent_key(candidate);
    for (std::string path : *paths) {
        if (path.starts_with(root)) {
            path.erase(0, root.size());
        }
        if (path == candidate || parent_key(path) != folder ||
            entry_kind(ctx.full(path)) != EntryKind::File) {
            continue;
        }
        const auto now = services::identity_at(ctx.full(path));
        if (!now || now->device != sent.identity.device || now->inode != sent.identity.inode) {
            continue;
        }
        auto tracked = ctx.db->get_sync_state_by_path(path);
        if (!tracked || (*tracked && (*tracked)->local_path == path)) {
            continue;
        }
        return path;
    }
    return std::nullopt;
}

// Whether the service's file holds what was sent: by the digest kept of the bytes sent, or, in
// a record kept before digests were, by the bytes of the local file at `full_path`.
bool proves_sent_content(const FolderStructure& ctx, const services::RemoteFile& file,
                         const SentUpload& sent, const std::string& full_path) {
    if (sent.sha256) {
        return ctx.holds_content && ctx.holds_content(file, *sent.sha256);
    }
    return ctx.holds_same_bytes && ctx.holds_same_bytes(file, full_path);
}

// The stored file of a sent upload whose local file the user removed from `candidate` since
// (deleted it, or moved it into another folder, where it goes up as a new file): adopted where
// it was sent from, and deleted on the service. Only with the digest of what was sent: nothing
// else is left to compare. A folder that is gone as well is a lost copy, not the user's delete:
// nothing is adopted then, and the stored file comes down as any new file.
std::optional<database::SyncStateRecord> adopt_removed_since_sent(const FolderStructure& ctx,
                                                                  const services::RemoteFile& file,
                                                                  const SentUpload& sent,
                                                                  const std::string& candidate) {
    if (!sent.sha256 || entry_kind(ctx.full(parent_key(candidate))) != EntryKind::Directory) {
        return std::nullopt;
    }
    if (!ctx.holds_content || !ctx.holds_content(file, *sent.sha256)) {
        logger().warn("Not deleting service file {}: its name and size match the upload of {} "
                      "whose answer was lost, but its content was not proved to be the same",
                      file.id, candidate);
        return std::nullopt;
    }
    if (auto queued = ctx.db->queue_local_change("delete", "file", file.id, ctx.full(candidate),
                                                 std::nullopt);
        !queued) {
        logger().warn("Not adopting service file {} for {}: its delete could not be queued: {}",
                      file.id, candidate, queued.error().to_string());
        return std::nullopt;
    }
    database::SyncStateRecord row = remote_file_row(file, candidate);
    row.is_downloaded = true;
    row.sync_status = "modified";
    row.local_updated_at = mtime_text(sent.identity.mtime_ns);
    logger().info("Adopted {} for service file {}: its earlier upload was stored, and the file "
                  "was removed here since; its delete is queued",
                  candidate, file.id);
    return row;
}

// Fetches the service's file `file_id`, handing its content to `sink` piece by piece (false
// stops it: the content differs). Gives whether the whole content was handed over.
bool fetch_service_file(const services::ApiClient& api, const std::string& file_id,
                        const std::function<bool(std::string_view chunk)>& sink) {
    auto link = api.get_download_url(file_id);
    if (!link) {
        logger().warn("Could not fetch service file {} to compare it: {}", file_id,
                      link.error().to_string());
        return false;
    }
    bool differs = false;
    const auto fetched = services::get_from_storage(
        services::build_transfer_client(), link->url,
        [&](std::string_view chunk) {
            differs = !sink(chunk);
            return !differs;
        },
        api.session_stop());
    if (!fetched) {
        if (!differs) {
            logger().warn("Could not fetch service file {} to compare it: {}", file_id,
                          fetched.error().text);
        }
        return false;
    }
    return true;
}

} // namespace

std::string payload_with_sent(const std::optional<std::string>& payload_json,
                              const SentUpload& sent) {
    json payload = json::object();
    if (payload_json) {
        if (auto parsed = utils::json_decode::parse(*payload_json); parsed && parsed->is_object()) {
            payload = std::move(*parsed);
        }
    }
    payload["sent"] = {{"name", sent.name},
                       {"size", sent.size},
                       {"folderId", utils::optional_json(sent.folder_id)},
                       {"contactId", utils::optional_json(sent.contact_id)},
                       {"companyId", utils::optional_json(sent.company_id)},
                       {"device", sent.identity.device},
                       {"inode", sent.identity.inode},
                       {"mtimeNs", sent.identity.mtime_ns}};
    if (sent.sha256) {
        payload["sent"]["sha256"] = *sent.sha256;
    }
    return payload.dump();
}

std::optional<SentUpload> sent_of(const std::optional<std::string>& payload_json) {
    if (!payload_json) {
        return std::nullopt;
    }
    auto parsed = utils::json_decode::parse(*payload_json);
    if (!parsed || !parsed->is_object() || !parsed->contains("sent") ||
        !(*parsed)["sent"].is_object()) {
        return std::nullopt;
    }
    const json& record = (*parsed)["sent"];
    auto name = text_member(record, "name");
    auto size = number_member<std::uint64_t>(record, "size");
    auto device = number_member<std::uint64_t>(record, "device");
    auto inode = number_member<std::uint64_t>(record, "inode");
    auto mtime = number_member<std::int64_t>(record, "mtimeNs");
    if (!name || !size || !device || !inode || !mtime) {
        return std::nullopt;
    }
    return SentUpload{std::move(*name),
                      *size,
                      text_member(record, "folderId"),
                      text_member(record, "contactId"),
                      text_member(record, "companyId"),
                      {*device, *inode, *size, *mtime},
                      text_member(record, "sha256")};
}

std::optional<database::SyncStateRecord> adopt_sent_upload(const FolderStructure& ctx,
                                                           const services::RemoteFile& file,
                                                           const std::string& candidate) {
    if (file.deleted() || entry_kind(ctx.full(candidate)) == EntryKind::Directory) {
        return std::nullopt;
    }
    auto tracked = ctx.db->get_sync_state_by_path(candidate);
    if (!tracked || (*tracked && (*tracked)->local_path == candidate)) {
        return std::nullopt;
    }
    const auto sent = waiting_sent_upload(ctx, file, candidate);
    if (!sent) {
        return std::nullopt;
    }
    // Renamed by the user after the answer was lost: the stored file is adopted under the new
    // name, and the rename goes to the service with the other waiting changes.
    std::string at = candidate;
    if (entry_kind(ctx.full(candidate)) != EntryKind::File) {
        auto renamed = renamed_since_sent(ctx, *sent, candidate);
        if (!renamed) {
            return adopt_removed_since_sent(ctx, file, *sent, candidate);
        }
        at = std::move(*renamed);
    }
    const auto now = services::identity_at(ctx.full(at));
    if (!now) {
        return std::nullopt;
    }
    if (!proves_sent_content(ctx, file, *sent, ctx.full(at))) {
        logger().warn("Not adopting {} for service file {}: its name and size match the upload "
                      "whose answer was lost, but its bytes were not proved to be the same",
                      at, file.id);
        return std::nullopt;
    }
    database::SyncStateRecord row = remote_file_row(file, at);
    row.is_downloaded = true;
    row.sync_status = *now == sent->identity ? "synced" : "modified";
    row.local_updated_at = mtime_text(now->mtime_ns);
    if (at != candidate) {
        const nlohmann::json rename = {
            {"newName", last_component(at)}, {"newLocalPath", at}, {"oldLocalPath", candidate}};
        if (auto queued =
                ctx.db->queue_local_change("rename", "file", file.id, ctx.full(at), rename.dump());
            !queued) {
            logger().warn("Not adopting {} for service file {}: its rename could not be queued: {}",
                          at, file.id, queued.error().to_string());
            return std::nullopt;
        }
    }
    logger().info("Adopted {} for service file {}: its earlier upload was stored", at, file.id);
    return row;
}

bool service_holds_bytes(const services::ApiClient& api, const std::string& file_id,
                         const std::string& root, const std::string& relative) {
    auto local = open_drive_file(root, relative);
    if (!local) {
        return false;
    }
    std::uint64_t offset = 0;
    std::string expected;
    bool same = true;
    // The next `buffer.size()` bytes of the local file, or fewer at its end or on an error.
    const auto read_on = [&](std::span<char> buffer) {
        std::size_t got = 0;
        while (got < buffer.size()) {
            const auto n = local->read_at(offset + got, buffer.subspan(got));
            if (!n || *n == 0) {
                break;
            }
            got += *n;
        }
        offset += got;
        return got;
    };
    const auto compare = [&](std::string_view chunk) {
        expected.resize(chunk.size());
        same = read_on(expected) == chunk.size() && expected == chunk;
        return same;
    };
    if (!fetch_service_file(api, file_id, compare)) {
        return false;
    }
    // Every byte matched so far: the local file must end where the service's does.
    char more = 0;
    return same && read_on(std::span<char>(&more, 1)) == 0;
}

bool service_holds_content(const services::ApiClient& api, const std::string& file_id,
                           const std::string& sha256) {
    utils::Sha256Stream digest;
    const auto hash = [&](std::string_view chunk) {
        digest.update(chunk);
        return true;
    };
    if (!fetch_service_file(api, file_id, hash)) {
        return false;
    }
    const auto fetched = digest.hex();
    return fetched && *fetched == sha256;
}

} // namespace vantel::sync
