#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sync/local/change_classifier.hpp"
#include "sync/local/sync_item.hpp"
#include "utils/string_hash.hpp"

// The one place where local-change items become store writes and folder operations: each item
// through one named store operation in one transaction. Every failure is logged and returned.
namespace vantel::sync {

struct WriteOutcome {
    int queued = 0;                    // change rows written
    std::vector<std::string> failures; // one line per failed item

    void add(const WriteOutcome& other);
};

class LocalChangeWriter {
public:
    explicit LocalChangeWriter(LocalChangeContext& ctx) : ctx_(ctx) {}

    // While batching, uploads of new files wait for `flush_uploads` (the end of a burst); any
    // other change writes them first, so rows keep the order of their events.
    void set_batching(bool on) { batching_ = on; }

    // Carries out the store and folder items; holds and re-checks are the task's and are skipped.
    WriteOutcome apply(SyncItems items);

    // Writes the waiting uploads in one transaction; when that fails, one by one, so that one bad
    // row costs only itself.
    WriteOutcome flush_uploads();

    // Whether an upload of the full path (spelt exactly) waits here.
    [[nodiscard]] bool has_upload(std::string_view full_path) const;

    // Recreates a contact or company folder and the folders below it from the store and marks
    // every row below it as synced.
    WriteOutcome restore_folders_from_store(const std::string& relative);

    // An untracked folder at the contact/company level: moved to the user's trash (never
    // deleted); left in place when the trash is unavailable.
    void trash_category_folder(const std::string& relative);

private:
    WriteOutcome write(UploadItem&& item);
    WriteOutcome write(const ChangeItem& item);
    WriteOutcome write(const MoveItem& item);
    WriteOutcome write(const FolderItem& item);

    LocalChangeContext& ctx_;
    bool batching_ = false;
    std::vector<UploadItem> uploads_;
    std::unordered_set<std::string, utils::StringHash, std::equal_to<>> upload_paths_;
};

} // namespace vantel::sync
