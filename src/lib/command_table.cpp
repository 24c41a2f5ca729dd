/*
 * Maps command names to rows that say what each command needs, and runs a call against its row.
 * invoke finds the row and, unless it is an immediate one, hands a job to the spawner; the job
 * reads the arguments, attaches the state and application handle the row asks for, and calls the
 * body. The result goes back through the call's resolve or reject. Rows made by row() start
 * without a body, and set_body fills them in by name.
 */
#include "lib/command_table.hpp"

#include <fmt/format.h>

#include "utils/json_decode.hpp"

namespace vantel::lib {

namespace {

using nlohmann::json;

// Reads one keyed argument through the shared strict decoder.
template <typename T> std::expected<ArgValue, std::string> decode_as(const json& value) {
    // The type T given here decides which alternative of ArgValue is stored, and the typed getters
    // of CommandContext later ask for that same alternative.
    auto decoded = utils::json_decode::decode<T>(value);
    if (!decoded) {
        return std::unexpected(decoded.error().to_string());
    }
    return ArgValue(std::move(*decoded));
}

// Turns one JSON value into the alternative that belongs to the argument's kind. For a Record only
// the outer shape is checked and the JSON is copied whole; the record's name serves just to word
// the mismatch error.
std::expected<ArgValue, std::string> read_value(const ArgSpec& spec, const json& value) {
    switch (spec.kind) {
    case ArgKind::Text:
        return decode_as<std::string>(value);
    case ArgKind::OptionalCount:
        return decode_as<std::optional<std::uint32_t>>(value);
    case ArgKind::Boolean:
        return decode_as<bool>(value);
    case ArgKind::TextList:
        return decode_as<std::vector<std::string>>(value);
    case ArgKind::Record:
        // The record's fields are decoded by its body; here it must be an object.
        if (!value.is_object()) {
            return std::unexpected(utils::json_decode::detail::mismatch(
                                       value, fmt::format("an object ({})", spec.record))
                                       .to_string());
        }
        return ArgValue(value);
    }
    // Each listed kind returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return std::unexpected(std::string("unknown argument kind"));
}

// The key must be one the command's row declares, and T must match its kind: the lookup result is
// used without an end check, and std::get throws on another alternative. The reference points into
// the context and lives no longer than it.
template <typename T> const T& arg_as(const CommandContext& context, std::string_view key) {
    return std::get<T>(context.args.find(key)->second);
}

// Builds a row with an empty body that is not immediate, so until set_body supplies one its calls
// are rejected as not available.
CommandRow row(std::string_view name, bool app, bool state, std::vector<ArgSpec> args = {}) {
    return CommandRow{name, app, state, std::move(args), {}, false};
}

} // namespace

const std::string& CommandContext::text(std::string_view key) const {
    return arg_as<std::string>(*this, key);
}
// A declared count is in the map even when the caller left it out, so the lookup succeeds and the
// result is simply empty.
std::optional<std::uint32_t> CommandContext::count(std::string_view key) const {
    return arg_as<std::optional<std::uint32_t>>(*this, key);
}
bool CommandContext::flag(std::string_view key) const {
    return arg_as<bool>(*this, key);
}
const std::vector<std::string>& CommandContext::texts(std::string_view key) const {
    return arg_as<std::vector<std::string>>(*this, key);
}
const nlohmann::json& CommandContext::record(std::string_view key) const {
    return arg_as<nlohmann::json>(*this, key);
}

std::string not_available_text(std::string_view command) {
    return fmt::format("Command {} is not available yet", command);
}

// Goes through the row's arguments in their declared order and stops at the first failure. Keys
// the row does not declare are ignored. The state and application handle are left unset for invoke
// to fill in.
std::expected<CommandContext, std::string> read_command_args(const CommandRow& row,
                                                             const CommandCall& call) {
    CommandContext context;
    context.command = row.name;
    // Wraps the reason with the key and command. For open_file without its key the text is
    // "invalid args `fileId` for command `open_file`: command open_file missing required key
    // fileId".
    const auto fail = [&](std::string_view key, const std::string& message) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: {}", key, row.name, message));
    };
    for (const auto& spec : row.args) {
        // Tested inside the loop, so a byte payload is refused only when the row declares an
        // argument; a command without arguments accepts it.
        if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) {
            return fail(spec.key, fmt::format("command {} expected a value for key {} but the "
                                              "IPC call used a bytes payload",
                                              row.name, spec.key));
        }
        const auto& object = std::get<json>(call.payload);
        const json* value = nullptr;
        // A payload that is JSON but not an object, such as null or an array, counts as having no
        // keys and ends in the missing-key handling below.
        if (object.is_object()) {
            if (const auto it = object.find(spec.key); it != object.end()) {
                value = &*it;
            }
        }
        if (value == nullptr) {
            if (spec.kind == ArgKind::OptionalCount) {
                // The explicit type picks the optional alternative of the variant. Only an absent
                // key is handled here; an explicit null goes through the decoder.
                context.args.emplace(std::string(spec.key), std::optional<std::uint32_t>());
                continue;
            }
            return fail(spec.key,
                        fmt::format("command {} missing required key {}", row.name, spec.key));
        }
        auto read = read_value(spec, *value);
        if (!read) {
            return fail(spec.key, read.error());
        }
        context.args.emplace(std::string(spec.key), std::move(*read));
    }
    return context;
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

// Names are compared exactly, and the first match wins. The pointer refers to an element of rows_,
// so it is valid only while the table is alive and stays in place.
const CommandRow* CommandTable::find(std::string_view name) const {
    for (const auto& entry : rows_) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Swaps the body inside the existing row, so pointers from find stay valid. Jobs read the body
// through such a pointer without a lock, so bodies need to be installed before calls start.
bool CommandTable::set_body(std::string_view name, CommandBody body) {
    for (auto& entry : rows_) {
        if (entry.name == name) {
            entry.body = std::move(body);
            return true;
        }
    }
    return false;
}

// True means the call was taken on, not that it succeeded: failures inside the job reach the
// caller through reject.
bool CommandTable::invoke(CommandCall call, std::shared_ptr<AppState> state,
                          const Spawner& spawn) const {
    const CommandRow* entry = find(call.command);
    if (entry == nullptr) {
        return false;
    }
    // The shortcut reads no arguments and attaches neither state nor handle, so its body sees just
    // the command name. The body is called without a check for an empty one, so an immediate row
    // must be built with it.
    if (entry->immediate) {
        CommandContext context;
        context.command = entry->name;
        auto result = entry->body(context);
        if (result) {
            call.resolve(std::move(*result));
        } else {
            call.reject(std::move(result.error()));
        }
        return true;
    }
    // The job owns the call and a share of the state but holds a plain pointer to the row, so the
    // table must outlive the jobs it starts.
    spawn([entry, call = std::move(call), state = std::move(state)]() mutable {
        // Arguments are checked before the state and before the body, so a malformed call to a
        // command that has no body yet is rejected for its arguments.
        auto context = read_command_args(*entry, call);
        if (!context) {
            call.reject(std::move(context.error()));
            return;
        }
        if (entry->takes_state) {
            // A null state matters only to rows that ask for one; other commands run without it.
            if (!state) {
                call.reject(fmt::format("state not managed for field `state` on command `{}`. "
                                        "You must call `.manage()` before using this command",
                                        entry->name));
                return;
            }
            context->state = state;
        }
        if (entry->takes_app) {
            context->app = call.app;
        }
        if (!entry->body) {
            call.reject(not_available_text(entry->name));
            return;
        }
        auto result = entry->body(*context);
        if (result) {
            call.resolve(std::move(*result));
        } else {
            call.reject(std::move(result.error()));
        }
    });
    return true;
}

// The two flags in a row are takes_app and takes_state, in that order: refresh_token with false,
// true gets the state but no handle. Names and keys are views of string literals, so they stay
// valid for the whole run. is_on_demand_supported is written out in full because it is immediate
// and carries its own body, which answers false.
CommandTable CommandTable::standard() {
    constexpr auto text = ArgKind::Text;
    std::vector<CommandRow> rows = {
        row("exchange_code", true, true, {{"request", ArgKind::Record, "ExchangeCodeRequest"}}),
        row("signout", true, true),
        row("clear_session", true, true),
        row("refresh_token", false, true),
        row("get_auth_state", true, true),
        row("check_pending_auth", false, true),
        row("start_auth", false, false),
        row("get_sync_status", false, true),
        row("trigger_sync", false, true),
        row("get_recent_activity", false, true, {{"limit", ArgKind::OptionalCount}}),
        row("get_pending_changes_detail", false, true),
        row("clear_activity_history", false, true),
        row("get_pending_conflicts", false, true),
        row("resolve_conflict", false, true, {{"fileId", text}, {"resolution", text}}),
        row("open_file", true, true, {{"fileId", text}}),
        row("get_file_info", false, true, {{"fileId", text}}),
        row("download_file", false, true, {{"fileId", text}}),
        row("list_synced_files", false, true),
        row("toggle_file_visibility", false, true, {{"fileId", text}}),
        row("pin_file", false, true, {{"fileId", text}}),
        row("unpin_file", false, true, {{"fileId", text}}),
        row("get_settings", false, true),
        row("update_setting", true, true, {{"key", text}, {"value", text}}),
        row("open_drive_folder", false, true),
        row("is_drive_configured", false, true),
        row("get_drive_folder", false, true),
        row("set_drive_folder", true, true, {{"path", text}}),
        row("initialize_drive", false, true),
        row("update_tray_icon", true, false, {{"status", text}}),
        CommandRow{"is_on_demand_supported",
                   false,
                   false,
                   {},
                   [](const CommandContext&) -> CommandResult { return json(false); },
                   true},
        row("lock_file", false, true, {{"fileId", text}}),
        row("unlock_file", false, true, {{"fileId", text}}),
        row("get_lock_status", false, true, {{"fileId", text}}),
        row("get_all_locks", false, true),
        row("get_file_names", false, true, {{"fileIds", ArgKind::TextList}}),
        row("bulk_scan_directory", false, false, {{"path", text}}),
        row("bulk_match_contacts", false, true, {{"scanResult", ArgKind::Record, "ScanResult"}}),
        row("bulk_execute_upload", true, true,
            {{"request", ArgKind::Record, "ExecuteBulkUploadRequest"}}),
        row("get_print_folder", false, true),
        row("set_print_folder", true, true, {{"path", text}}),
        row("get_print_enabled", false, true),
        row("set_print_enabled", true, true, {{"enabled", ArgKind::Boolean}}),
        row("print_upload_file", true, true, {{"request", ArgKind::Record, "PrintUploadRequest"}}),
        row("print_fetch_contacts", false, true),
        row("print_dismiss_file", false, true, {{"path", text}}),
        row("start_print_watcher", true, true),
        row("stop_print_watcher", false, true),
        row("scanner_list_devices", false, true),
        row("scanner_scan_document", false, true, {{"request", ArgKind::Record, "ScanRequest"}}),
        row("scanner_fetch_contacts", false, true),
        row("scanner_upload_file", false, true,
            {{"request", ArgKind::Record, "ScannerUploadRequest"}}),
        row("scanner_get_settings", false, true),
        row("scanner_save_settings", false, true,
            {{"settingsData", ArgKind::Record, "ScanSettings"}}),
    };
    return CommandTable(std::move(rows));
}

} // namespace vantel::lib
