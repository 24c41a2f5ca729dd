#include "framework/bridge.hpp"

#include <fmt/format.h>

namespace vantel::framework {

std::expected<IpcRequest, std::string> parse_ipc_message(std::string_view text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::unexpected(std::string("the message is not a JSON object"));
    }
    const auto id = doc.find("id");
    const auto cmd = doc.find("cmd");
    if (id == doc.end() || !id->is_number_unsigned() || cmd == doc.end() || !cmd->is_string()) {
        return std::unexpected(std::string("the message lacks its id or command"));
    }
    IpcRequest request{id->get<std::uint64_t>(), cmd->get<std::string>(), nlohmann::json::object()};
    if (const auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
        request.args = *args;
    }
    return request;
}

void Router::add_plugin(Plugin plugin) {
    auto name = plugin.name;
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void Router::override_command(const std::string& plugin, const std::string& command,
                              PluginCommand body) {
    auto& entry = plugins_[plugin];
    entry.name = plugin;
    entry.commands.insert_or_assign(command, std::move(body));
}

bool Router::has_plugin(const std::string& name) const {
    return plugins_.contains(name);
}

void Router::dispatch(const std::string& command, nlohmann::json args, const CallOrigin& origin,
                      Reply reply) const {
    auto grants = permissions_.check(command, origin);
    if (!grants) {
        reply(std::unexpected(grants.error()));
        return;
    }
    constexpr std::string_view kPrefix = "plugin:";
    if (!command.starts_with(kPrefix)) {
        if (!invoke_) {
            reply(std::unexpected(fmt::format("Command {} not found", command)));
            return;
        }
        invoke_(command, std::move(args), std::move(reply));
        return;
    }
    const auto rest = std::string_view(command).substr(kPrefix.size());
    const auto bar = rest.find('|');
    const auto plugin_name = std::string(rest.substr(0, bar));
    const auto name =
        bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
    const auto plugin = plugins_.find(plugin_name);
    if (plugin == plugins_.end()) {
        reply(std::unexpected(fmt::format("plugin {} not found", plugin_name)));
        return;
    }
    const auto handler = plugin->second.commands.find(name);
    if (handler == plugin->second.commands.end()) {
        reply(std::unexpected(fmt::format("Command {} not found", name)));
        return;
    }
    handler->second(PluginCall{name, std::move(args), permissions_.scopes_of(*grants), origin,
                               std::move(reply)});
}

std::string to_js_literal(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vantel::framework
