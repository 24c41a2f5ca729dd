#pragma once

// How a command group declares its commands.
//
// Each group (auth_commands, sync_commands, ...) returns its rows in registration order. A row
// names the command, what it takes besides its keyed arguments (the application handle, the
// state), its keyed arguments with their C++ types, and its body. The table reads every keyed
// argument through the shared strict decoder (utils/json_decode) before the body runs; a record
// type is read with its `read_fields`, declared next to it. The body gets the decoded values in
// row order and answers an ordered JSON value (null for none) or an error text:
//
//     struct RenameRequest { std::string file_id; std::string name; };
//     inline void read_fields(utils::json_decode::Fields& f, RenameRequest& r) {
//         f.required("fileId", r.file_id);
//         f.required("name", r.name);
//     }
//
//     std::vector<CommandRow> file_commands() {
//         return {
//             command("rename_file", kState)
//                 .arg<RenameRequest>("request")
//                 .arg<std::optional<std::uint32_t>>("limit")  // absent or null: no value
//                 .body([](const CommandContext& call, const RenameRequest& request,
//                          std::optional<std::uint32_t> limit) -> CommandResult {
//                     // call.state, call.app (when asked for), call.command
//                     return nlohmann::ordered_json{{"name", request.name}};
//                 }),
//             command("pin_file", kState).arg<std::string>("fileId").not_built(),
//         };
//     }
//
// A missing key (for a type other than std::optional), a mistyped value or a record with a
// missing or mistyped field answers "invalid args `{key}` for command `{name}`: {reason}" and the
// body does not run. A body that throws is answered with an error text; the app keeps running.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "framework/bridge.hpp"
#include "utils/json_decode.hpp"

namespace vantel::framework {
class AppHandle;
}
namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// A body's answer: an ordered JSON value (key order reaches the page as declared) or an error.
using CommandResult = framework::CommandResult;

// What a row takes besides its keyed arguments.
enum Needs : unsigned {
    kNothing = 0,
    kApp = 1,   // the application handle
    kState = 2, // the registered AppState
    kAppAndState = 3,
};

// What a body receives besides its keyed arguments: set when its row asks for them.
struct CommandContext {
    std::string_view command;
    std::shared_ptr<framework::AppHandle> app;
    std::shared_ptr<lib::AppState> state;
    // The call's place in the order in which calls arrived (1, 2, ...), numbered as the bridge
    // hands them over and before any body runs on its worker; 0 when the call was not numbered.
    std::uint64_t arrival = 0;
};

// The next number of the process-wide order of arrival of command calls.
std::uint64_t next_arrival();

// A call's arguments: the argument object, or the raw bytes of a call that sent a byte body.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Reads a row's keyed arguments from the payload, then runs its body.
using CommandRunner =
    std::function<CommandResult(const CommandContext& context, const CommandPayload& payload)>;

struct CommandRow {
    std::string_view name;
    bool takes_app = false;
    bool takes_state = false;
    bool immediate = false;             // answered on the calling thread, no task
    bool built = true;                  // false: answers "not available yet" after its arguments
    std::vector<std::string_view> keys; // the keyed arguments, in row order
    CommandRunner run;
};

using framework::invalid_args_text;
// The error text of a command whose body is not built yet.
std::string not_available_text(std::string_view command);

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// The argument object's value under `key`, or null when the payload has none; the text of a
// bytes payload otherwise.
std::expected<const nlohmann::json*, std::string>
find_arg(std::string_view command, std::string_view key, const CommandPayload& payload);

template <class T>
std::expected<T, std::string> read_arg(std::string_view command, std::string_view key,
                                       const CommandPayload& payload) {
    auto found = find_arg(command, key, payload);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    if (*found == nullptr) {
        if constexpr (is_optional<T>::value) {
            return T{};
        } else {
            return std::unexpected(invalid_args_text(
                command, key,
                "command " + std::string(command) + " missing required key " + std::string(key)));
        }
    }
    auto decoded = utils::json_decode::decode<T>(**found);
    if (!decoded) {
        return std::unexpected(invalid_args_text(command, key, decoded.error().to_string()));
    }
    return std::move(*decoded);
}

// Reads the keyed arguments in row order; the first failure ends the reading.
template <class... Args, std::size_t... I>
std::expected<std::tuple<Args...>, std::string>
read_args([[maybe_unused]] std::string_view command,
          [[maybe_unused]] const std::array<std::string_view, sizeof...(Args)>& keys,
          [[maybe_unused]] const CommandPayload& payload, std::index_sequence<I...> /*unused*/) {
    std::tuple<std::optional<Args>...> read;
    std::string error;
    const bool ok = ([&] {
        auto value = read_arg<Args>(command, keys[I], payload);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        std::get<I>(read).emplace(std::move(*value));
        return true;
    }() && ...);
    if (!ok) {
        return std::unexpected(std::move(error));
    }
    return std::tuple<Args...>(std::move(*std::get<I>(read))...);
}

} // namespace detail

// Declares one row: `command(name, needs).arg<T>(key)... .body(f)` (see the top of this file).
template <class... Args> class RowBuilder {
public:
    RowBuilder(std::string_view name, Needs needs,
               std::array<std::string_view, sizeof...(Args)> keys = {})
        : name_(name), needs_(needs), keys_(keys) {}

    template <class T> [[nodiscard]] RowBuilder<Args..., T> arg(std::string_view key) const {
        std::array<std::string_view, sizeof...(Args) + 1> keys{};
        for (std::size_t i = 0; i < sizeof...(Args); ++i) {
            keys[i] = keys_[i];
        }
        keys[sizeof...(Args)] = key;
        return RowBuilder<Args..., T>(name_, needs_, keys);
    }

    // `body(const CommandContext&, const Args&...) -> CommandResult`
    template <class Body> [[nodiscard]] CommandRow body(Body body) const {
        auto row = shape();
        row.run = [name = name_, keys = keys_, body = std::move(body)](
                      const CommandContext& context, const CommandPayload& payload) {
            auto args =
                detail::read_args<Args...>(name, keys, payload, std::index_sequence_for<Args...>{});
            if (!args) {
                return CommandResult(std::unexpected(std::move(args.error())));
            }
            return std::apply(
                [&](const auto&... values) { return CommandResult(body(context, values...)); },
                *args);
        };
        return row;
    }

    // A row whose body is not built yet: its arguments are read, then it answers
    // "Command {name} is not available yet".
    [[nodiscard]] CommandRow not_built() const {
        auto row = body([name = name_](const CommandContext&, const Args&...) -> CommandResult {
            return std::unexpected(not_available_text(name));
        });
        row.built = false;
        return row;
    }

    // A row answered on the calling thread, without a task; it reads no arguments.
    template <class Body> [[nodiscard]] CommandRow answered_at_once(Body body) const {
        static_assert(sizeof...(Args) == 0, "an immediate command takes no arguments");
        auto row = shape();
        row.immediate = true;
        row.run = [body = std::move(body)](const CommandContext& context, const CommandPayload&) {
            return CommandResult(body(context));
        };
        return row;
    }

private:
    [[nodiscard]] CommandRow shape() const {
        CommandRow row;
        row.name = name_;
        row.takes_app = (needs_ & kApp) != 0;
        row.takes_state = (needs_ & kState) != 0;
        row.keys.assign(keys_.begin(), keys_.end());
        return row;
    }

    std::string_view name_;
    Needs needs_;
    std::array<std::string_view, sizeof...(Args)> keys_;
};

inline RowBuilder<> command(std::string_view name, Needs needs = kNothing) {
    return RowBuilder<>(name, needs);
}

} // namespace vantel::commands
