#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>

#include "lib/spawner.hpp"
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantel::framework {
class AppHandle;
}

namespace vantel::lib {

struct AppState;

// How a keyed argument is read from the call's argument object.
enum class ArgKind {
    Text,          // a JSON string
    OptionalCount, // a JSON number read as an unsigned 32-bit integer; absent or null: none
    Boolean,       // JSON true or false
    TextList,      // a JSON array of strings
    Record,        // a JSON object; its fields are read by the body
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    std::string_view record = {}; // the record's name, for Record arguments
};

using ArgValue = std::variant<std::string, std::optional<std::uint32_t>, bool,
                              std::vector<std::string>, nlohmann::json>;

// What a body receives: the application handle and state where its row asks for them, and the
// keyed arguments, already read and checked.
struct CommandContext {
    std::string_view command;
    std::shared_ptr<framework::AppHandle> app;
    std::shared_ptr<AppState> state;
    std::map<std::string, ArgValue, std::less<>> args;

    [[nodiscard]] const std::string& text(std::string_view key) const;
    [[nodiscard]] std::optional<std::uint32_t> count(std::string_view key) const;
    [[nodiscard]] bool flag(std::string_view key) const;
    [[nodiscard]] const std::vector<std::string>& texts(std::string_view key) const;
    [[nodiscard]] const nlohmann::json& record(std::string_view key) const;
};

// A body answers a JSON value (null for none) or an error text.
using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandBody = std::function<CommandResult(const CommandContext&)>;

struct CommandRow {
    std::string_view name;
    bool takes_app = false;
    bool takes_state = false;
    std::vector<ArgSpec> args;
    CommandBody body;       // empty: not available yet
    bool immediate = false; // answered on the calling thread, no task
};

// One call as the bridge delivers it.
struct CommandCall {
    std::string command;
    // The argument object, or the raw bytes of a call that sent a byte body.
    std::variant<nlohmann::json, std::vector<std::uint8_t>> payload = nlohmann::json::object();
    std::shared_ptr<framework::AppHandle> app;
    std::function<void(nlohmann::json)> resolve;
    std::function<void(std::string)> reject;
};

class CommandTable {
public:
    explicit CommandTable(std::vector<CommandRow> rows);

    // The application's 53 commands in registration order.
    static CommandTable standard();

    [[nodiscard]] const CommandRow* find(std::string_view name) const;
    [[nodiscard]] std::span<const CommandRow> rows() const { return rows_; }

    // Replaces a row's body (the modules that implement commands install theirs).
    bool set_body(std::string_view name, CommandBody body);

    // Starts the named command (or answers it at once) and returns true; false for a name that
    // is not in the table, leaving the call unanswered for the bridge to reject.
    bool invoke(CommandCall call, std::shared_ptr<AppState> state, const Spawner& spawn) const;

private:
    std::vector<CommandRow> rows_;
};

// Reads a row's keyed arguments in order; the first failure gives the rejection text.
std::expected<CommandContext, std::string> read_command_args(const CommandRow& row,
                                                             const CommandCall& call);

// The error text of a command whose body is not built yet.
std::string not_available_text(std::string_view command);

} // namespace vantel::lib
