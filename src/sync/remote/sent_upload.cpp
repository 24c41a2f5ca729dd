#include "sync/remote/sent_upload.hpp"

#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "database/push_results.hpp"
#include "sync/drive/drive_fs.hpp"
#include "sync/local/local_observation.hpp"
#include "sync/remote/new_items.hpp"
#include "utils/json_decode.hpp"
#include "utils/json_encode.hpp"
#include "utils/log.hpp"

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
                      {*device, *inode, *size, *mtime}};
}

std::optional<database::SyncStateRecord> adopt_sent_upload(const FolderStructure& ctx,
                                                           const services::RemoteFile& file,
                                                           const std::string& candidate) {
    if (file.deleted() || entry_kind(ctx.full(candidate)) != EntryKind::File) {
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
    const auto now = services::identity_at(ctx.full(candidate));
    if (!now) {
        return std::nullopt;
    }
    database::SyncStateRecord row = remote_file_row(file, candidate);
    row.is_downloaded = true;
    row.sync_status = *now == sent->identity ? "synced" : "modified";
    row.local_updated_at = mtime_text(now->mtime_ns);
    logger().info("Adopted {} for service file {}: its earlier upload was stored", candidate,
                  file.id);
    return row;
}

} // namespace vantel::sync
