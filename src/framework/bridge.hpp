#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.hpp"

namespace vantel::framework {

// The answer of one command call: its JSON result or its error text.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// Answers one call. May be called from any thread, once; the answer reaches the page on the main
// loop. A call whose page has gone meanwhile is dropped quietly.
using Reply = std::function<void(CommandResult)>;

// One call of a plug-in command, after the gate let it through.
struct PluginCall {
    std::string command; // the part after the vertical bar
    std::string name;    // the whole command name, "plugin:<plugin>|<command>"
    nlohmann::json args;
    std::vector<GrantScope> scopes; // the scopes of the call's grants
    CallOrigin origin;
    Reply reply;
};

using PluginCommand = std::function<void(PluginCall call)>;

// A platform plug-in: its name ("shell", "dialog", ...) and its commands.
struct Plugin {
    std::string name;
    std::map<std::string, PluginCommand> commands;
};

// The application's own commands: looked up on the main thread, bodies run elsewhere, answered
// through `reply`.
using InvokeHandler =
    std::function<void(const std::string& command, nlohmann::json args, Reply reply)>;

// One message of the page's bridge: {"id": <integer or text>, "cmd": <text>, "args": <any>}.
// The id is echoed in the answer as it came.
struct IpcRequest {
    nlohmann::json id;
    std::string cmd;
    nlohmann::json args;
};

// A message that cannot be dispatched: answered with `error` under `id`, or, without a usable
// id, dropped (and logged).
struct IpcRefusal {
    std::optional<nlohmann::json> id;
    std::string error;
};

// Reads one message with the shared strict decoder (a repeated key or nesting beyond its limit
// is refused while parsing). A message that cannot be read still yields its id when it starts
// the way the page's bridge writes it ({"id": ..., "cmd": ...}).
std::expected<IpcRequest, IpcRefusal> parse_ipc_message(std::string_view text);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// Gate and dispatch of every call that arrives from the web view.
class Router {
public:
    explicit Router(const PermissionList& permissions) : permissions_(permissions) {}

    void add_plugin(Plugin plugin);
    void set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }
    [[nodiscard]] bool has_plugin(const std::string& name) const;
    // Adds or replaces one command of a registered plug-in.
    void override_command(const std::string& plugin, const std::string& command,
                          PluginCommand body);

    // Checks the call against the permission list, then hands it to its plug-in or to the
    // application's handler. Every refusal answers through `reply` with its fixed text.
    void dispatch(const std::string& command, nlohmann::json args, const CallOrigin& origin,
                  Reply reply) const;

private:
    const PermissionList& permissions_;
    std::map<std::string, Plugin> plugins_;
    InvokeHandler invoke_;
};

// Serialises a JSON value for the page, never failing on bad UTF-8.
std::string to_js_literal(const nlohmann::ordered_json& value);

} // namespace vantel::framework
