#include "lib/command_table.hpp"

#include <fmt/format.h>

namespace vantel::lib {

namespace {

using nlohmann::json;

// How the reader names a value it refuses.
std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        return fmt::format("string {}", value.dump());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::expected<ArgValue, std::string> read_value(const ArgSpec& spec, const json& value) {
    switch (spec.kind) {
    case ArgKind::Text:
        if (!value.is_string()) {
            return std::unexpected(invalid_type(value, "a string"));
        }
        return ArgValue(value.get<std::string>());
    case ArgKind::OptionalCount: {
        if (value.is_null()) {
            return ArgValue(std::optional<std::uint32_t>());
        }
        if (value.is_number_unsigned() || value.is_number_integer()) {
            const bool in_range =
                value.is_number_unsigned()
                    ? value.get<std::uint64_t>() <= 0xFFFFFFFFull
                    : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFFFFFFll;
            if (!in_range) {
                return std::unexpected(
                    fmt::format("invalid value: {}, expected u32", describe(value)));
            }
            return ArgValue(std::optional<std::uint32_t>(value.get<std::uint32_t>()));
        }
        return std::unexpected(invalid_type(value, "u32"));
    }
    case ArgKind::Boolean:
        if (!value.is_boolean()) {
            return std::unexpected(invalid_type(value, "a boolean"));
        }
        return ArgValue(value.get<bool>());
    case ArgKind::TextList: {
        if (!value.is_array()) {
            return std::unexpected(invalid_type(value, "a sequence"));
        }
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (const auto& item : value) {
            if (!item.is_string()) {
                return std::unexpected(invalid_type(item, "a string"));
            }
            texts.push_back(item.get<std::string>());
        }
        return ArgValue(std::move(texts));
    }
    case ArgKind::Record:
        if (!value.is_object()) {
            return std::unexpected(invalid_type(value, fmt::format("struct {}", spec.record)));
        }
        return ArgValue(value);
    }
    return std::unexpected(std::string("unknown argument kind"));
}

template <typename T> const T& arg_as(const CommandContext& context, std::string_view key) {
    return std::get<T>(context.args.find(key)->second);
}

CommandRow row(std::string_view name, bool app, bool state, std::vector<ArgSpec> args = {}) {
    return CommandRow{name, app, state, std::move(args), {}, false};
}

} // namespace

const std::string& CommandContext::text(std::string_view key) const {
    return arg_as<std::string>(*this, key);
}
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

std::expected<CommandContext, std::string> read_command_args(const CommandRow& row,
                                                             const CommandCall& call) {
    CommandContext context;
    context.command = row.name;
    const auto fail = [&](std::string_view key, const std::string& message) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: {}", key, row.name, message));
    };
    for (const auto& spec : row.args) {
        if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) {
            return fail(spec.key, fmt::format("command {} expected a value for key {} but the "
                                              "IPC call used a bytes payload",
                                              row.name, spec.key));
        }
        const auto& object = std::get<json>(call.payload);
        const json* value = nullptr;
        if (object.is_object()) {
            if (const auto it = object.find(spec.key); it != object.end()) {
                value = &*it;
            }
        }
        if (value == nullptr) {
            if (spec.kind == ArgKind::OptionalCount) {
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

const CommandRow* CommandTable::find(std::string_view name) const {
    for (const auto& entry : rows_) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool CommandTable::set_body(std::string_view name, CommandBody body) {
    for (auto& entry : rows_) {
        if (entry.name == name) {
            entry.body = std::move(body);
            return true;
        }
    }
    return false;
}

bool CommandTable::invoke(CommandCall call, std::shared_ptr<AppState> state,
                          const Spawner& spawn) const {
    const CommandRow* entry = find(call.command);
    if (entry == nullptr) {
        return false;
    }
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
    spawn([entry, call = std::move(call), state = std::move(state)]() mutable {
        auto context = read_command_args(*entry, call);
        if (!context) {
            call.reject(std::move(context.error()));
            return;
        }
        if (entry->takes_state) {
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
