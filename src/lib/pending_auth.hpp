#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::utils::json_decode {
class Fields;
}

namespace vantel::lib {

// A browser sign-in callback: the authorization code and the state of the PKCE start.
struct PendingAuthCallback {
    std::string code;
    std::string state;
    bool operator==(const PendingAuthCallback&) const = default;
};

// The strict decoder's field list of the pair (both keys required, strings).
void read_fields(utils::json_decode::Fields& fields, PendingAuthCallback& pair);

inline constexpr std::string_view kCallbackPrefix = "vantel://";
inline constexpr const char* kPendingAuthFileName = "pending_auth.json";
// The file holds a sign-in code: readable by the user only.
inline constexpr unsigned kPendingAuthFileMode = 0600;

// The hand-off file in the per-user data folder. Creates the folder (with its parents) first;
// a failure to create it is ignored, so the write that follows reports it.
std::filesystem::path pending_auth_path();
std::filesystem::path pending_auth_path_in(const std::filesystem::path& data_dir);

// Compact JSON: {"code":"...","state":"..."}.
std::expected<std::string, std::string> serialize_pending_auth(const PendingAuthCallback& pair);

// Reads the JSON form back: both keys present once, with string values; other keys ignored.
std::expected<PendingAuthCallback, std::string> parse_pending_auth(std::string_view text);

// True when `text` starts with "vantel://" (byte for byte).
bool has_callback_prefix(std::string_view text);

// The sign-in callback test without the prefix step: the URL must parse, have the host "auth"
// and the path "/callback" (both exact), and carry the query keys "code" and "state" (form
// decoded; a repeated key keeps its last value).
std::optional<PendingAuthCallback> parse_auth_callback(std::string_view text);

// Decodes an application/x-www-form-urlencoded query into ordered (key, value) pairs.
std::vector<std::pair<std::string, std::string>> decode_form_query(std::string_view query);

// Replaces the hand-off file's whole content with the pair, atomically and readable by the user
// only. Fails with the system's error text.
std::expected<void, std::string> write_pending_auth_file(const std::filesystem::path& path,
                                                         const PendingAuthCallback& pair);

// Secrets never reach the logs whole: the code is cut to its first eight bytes (never
// splitting a UTF-8 character).
std::string redact_code(std::string_view code);
// The whole query of every callback URL inside a text (a URL, a list of arguments, a JSON
// payload) replaced by "[redacted]", so that log lines can show where a callback came from.
std::string redact_callback_text(std::string_view text);

// Start-up's hand-off: every argument that is a sign-in callback is written to the file in
// `data_dir` (the last one wins). Nothing is kept in memory.
void handoff_cli_args(const std::vector<std::string>& args, const std::filesystem::path& data_dir);

} // namespace vantel::lib
