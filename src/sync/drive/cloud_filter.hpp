#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "database/connection.hpp"
#include "sync/drive/self_write_registry.hpp"

// On-demand placeholder files: a small JSON record standing in a file's place (or beside it,
// named "<file>.vantel"). This client creates none; it recognises and clears them.
namespace vantel::sync {

struct SidecarMetadata {
    std::string id;
    std::string name;
    std::optional<std::int64_t> size;
    std::optional<std::string> mime_type;
    std::optional<std::string> visibility;
    std::string remote_updated_at;
    std::optional<std::string> contact_id;
    std::optional<std::string> company_id;
    std::optional<std::string> folder_id;
    std::optional<std::uint32_t> version;

    bool operator==(const SidecarMetadata&) const = default;
};

// Reads a placeholder record: a JSON object (unknown members ignored, duplicates refused) or an
// array of the ten values in member order. The error is the reader's text, such as
// "missing field `id`".
std::expected<SidecarMetadata, std::string> parse_sidecar(std::string_view text);

// True when the whole file is one valid placeholder record. Reads through an 8 KiB buffer and
// stops at the first byte that cannot start or continue one, so ordinary documents are
// rejected after one buffer fill.
bool is_placeholder_stub(const std::filesystem::path& path);

// Removes every file of the Drive folder that the store tracks and whose content is a
// placeholder, and records its row as not downloaded. The removals are announced to the
// self-write registry, so the watcher's task does not take them for the user's deletions. Runs
// to the end; reports only through the log.
void clear_placeholder_stubs(const std::filesystem::path& drive, database::Database& db,
                             SelfWriteRegistry& registry = SelfWriteRegistry::global());

} // namespace vantel::sync
