#pragma once

// The file ids the page hands to the file and lock commands. An id names a file of the service
// inside a request path, so a text that cannot be one (empty, or longer than any id the service
// gives out) is refused by the command before anything is looked up or sent.

#include <cstddef>
#include <string_view>

namespace vantel::commands {

// Longer than any id the service gives out, far below what a request path can carry.
inline constexpr std::size_t kMaxFileIdLength = 1024;

// The reason given after the command's own failure text: "Failed to lock file: Invalid file id".
inline constexpr std::string_view kInvalidFileIdText = "Invalid file id";

// True when `id` can name a file: not empty and at most kMaxFileIdLength bytes.
constexpr bool is_possible_file_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxFileIdLength;
}

} // namespace vantel::commands
