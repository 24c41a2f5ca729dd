#pragma once

// A new file whose upload reached the confirmation step. The service may have stored it even when
// its answer never arrived (cut off, or the app stopped while it was on its way); the retry would
// then store the file a second time, and the next pull would bring the first one down as a
// "(2)" copy. So before the confirmation is sent, what is being confirmed is written into the
// queued change's payload (key "sent"). A later pull that brings a new file with that name, size
// and place, where the very file waits at the candidate path, adopts the local file for it; the
// queued upload then finds the path tracked and completes without sending anything.
//
// Timeline: pass 1 PUTs report.pdf, records "sent", confirms; the service stores file F, the
// answer is lost; the change is retried later. Pass 2 pulls F (General/report.pdf), finds the
// untracked report.pdf with a waiting upload whose "sent" names F's name, size and place: F's
// row takes General/report.pdf, downloaded. The push finds the row and completes the upload.
//
// The user may delete the file before pass 2, or move it into another folder (which goes to the
// service as a delete and an upload). "sent" keeps the SHA-256 of the bytes that went up, so F
// is still recognised by its content: it is adopted at its old place and its delete is queued,
// instead of coming back into the Drive beside (or instead of) what the user left.

#include <cstdint>
#include <optional>
#include <string>

#include "database/sync_state.hpp"
#include "services/api_client.hpp"
#include "services/api_records.hpp"
#include "services/storage_transfer.hpp"
#include "sync/drive/folder_map.hpp"

namespace vantel::sync {

struct SentUpload {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> folder_id;
    std::optional<std::string> contact_id;
    std::optional<std::string> company_id;
    services::FileIdentity identity; // the file as it was read for the upload
    // The SHA-256 of the bytes sent (lowercase hex); none in a record kept before it was.
    std::optional<std::string> sha256;

    bool operator==(const SentUpload&) const = default;
};

// The change's payload with "sent" set (other keys kept; a payload that is not an object is
// replaced).
std::string payload_with_sent(const std::optional<std::string>& payload_json,
                              const SentUpload& sent);

// The "sent" record of a change's payload, if it has a readable one.
std::optional<SentUpload> sent_of(const std::optional<std::string>& payload_json);

// The row of a new remote file that is this device's own earlier upload waiting at `candidate`
// (Drive-relative, untracked, with a waiting upload whose "sent" matches the file's name, size,
// folder and owner, and whose content the service's file holds: the digest of what was sent, as
// `ctx.holds_content` proves, or for a record without one the bytes of the local file, as
// `ctx.holds_same_bytes` proves): downloaded, and "synced" when the file is still what was read
// for the upload, else "modified". Name and size alone prove nothing: a colleague may add a
// file of that name and size in that folder just before ours lands, and binding ours to it
// would send a later save as a version of the colleague's file. Without the proof nothing is
// adopted (a duplicate beats a wrong binding). A file the user renamed in its folder since it
// was sent (the same device and inode, its own upload waiting under the new name) is adopted
// there, and the rename is queued for the service file. A file gone from `candidate` otherwise
// (deleted, or moved into another folder, whose upload goes there as a new file), in a folder
// still there, is adopted at `candidate` when the digest proves it, "modified", and its delete
// is queued: the user's removal applies to the stored file.
std::optional<database::SyncStateRecord> adopt_sent_upload(const FolderStructure& ctx,
                                                           const services::RemoteFile& file,
                                                           const std::string& candidate);

// Whether the service's file `file_id` holds exactly the bytes of the regular file at the
// Drive-relative `relative` below `root` (read through no link below the Drive folder): its
// content is fetched and compared as it arrives. Any failure (no answer, the file unreadable or
// behind a link) is no proof.
bool service_holds_bytes(const services::ApiClient& api, const std::string& file_id,
                         const std::string& root, const std::string& relative);

// Whether the service's file `file_id` holds content whose SHA-256 is `sha256` (lowercase hex):
// its content is fetched and hashed as it arrives. Any failure is no proof.
bool service_holds_content(const services::ApiClient& api, const std::string& file_id,
                           const std::string& sha256);

} // namespace vantel::sync
